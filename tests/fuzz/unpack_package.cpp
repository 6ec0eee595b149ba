// Whole small archives through the real unpacking into a scratch folder: nothing may crash, no
// byte may land outside the folder it unpacks into, and after an unpacking that succeeds every
// link inside resolves inside.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "updater/install.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    std::string name = (fs::temp_directory_path() / "mivon-unpack-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    top = name;
    fs::create_directories(top / "outside" / "folder");
    std::ofstream(top / "outside" / "kept") << "kept";
    listing = list();
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }

  // Every path under the scratch folder but the unpacking folder, without following links.
  std::set<std::string> list() const {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == into()) {
        it.disable_recursion_pending();
        continue;
      }
      paths.insert(it->path().string() + (it->is_symlink() ? " link" : ""));
    }
    return paths;
  }

  fs::path into() const { return top / "into"; }

  fs::path top;
  std::set<std::string> listing;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  std::error_code error;
  fs::remove_all(scratch.into(), error);
  if (error || !fs::create_directory(scratch.into())) std::abort();

  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const auto unpacked = mivon::updater::unpack_package(archive, scratch.into());

  if (scratch.list() != scratch.listing) std::abort();
  std::ifstream kept(scratch.top / "outside" / "kept");
  if (std::string(std::istreambuf_iterator<char>(kept), {}) != "kept") std::abort();

  if (unpacked) {
    const fs::path root = fs::canonical(scratch.into());
    for (auto it = fs::recursive_directory_iterator(scratch.into());
         it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) continue;
      const auto relative = fs::weakly_canonical(it->path()).lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") std::abort();
    }
  }
  return 0;
}
