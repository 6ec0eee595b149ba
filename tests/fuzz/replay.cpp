// Feeds every file of the folders it is given, one at a time, to a fuzz target's entry point, so
// that a target's checked-in corpus runs as an ordinary test without libFuzzer: a target whose
// checks no longer fit the code aborts on the input that shows it, whose name is printed first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
  for (int arg = 1; arg < argc; ++arg) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[arg], error)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    // A misspelt or emptied folder would otherwise pass without running anything.
    if (error || inputs.empty()) {
      std::fprintf(stderr, "%s: no inputs%s%s\n", argv[arg], error ? ": " : "",
                   error ? error.message().c_str() : "");
      return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
      const auto size = static_cast<std::size_t>(std::filesystem::file_size(input));
      // An allocation of exactly the input's size, never null, as libFuzzer gives: a read past the
      // end is caught under the address sanitizer.
      const auto data = std::make_unique<std::uint8_t[]>(size);
      std::ifstream file(input, std::ios::binary);
      if (!file.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size))) {
        std::fprintf(stderr, "%s: unreadable\n", input.c_str());
        return 1;
      }
      std::fprintf(stderr, "%s (%zu bytes)\n", input.c_str(), size);
      LLVMFuzzerTestOneInput(data.get(), size);
    }
  }
  return 0;
}
