#pragma once

// What a publisher makes, for the updater's tests: minisign keys and signatures from the real
// minisign tool, and gzip-compressed tar archives written entry by entry with libarchive, so that
// a test can put any name, link or device into them.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace mivon::testing {

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A key pair made by `minisign -G` without a password.
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The public key file's text in base64: the form of the compiled-in setting.
  std::string setting() const { return to_base64(read_bytes(public_file)); }
};

inline MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
  MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
  run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file));
  return key;
}

// The signature file's text in base64, as a manifest carries it.
inline std::string minisign(const MinisignKey& key, const std::filesystem::path& folder,
                            const std::string& bytes, const std::string& trusted_comment,
                            bool legacy = false) {
  const auto file = folder / "package-to-sign";
  write_bytes(file, bytes);
  const auto signature = folder / "package-to-sign.minisig";
  run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(key.secret_file) +
      " -m " + quoted(file) + " -x " + quoted(signature) + " -t " + "'" + trusted_comment + "'");
  return to_base64(read_bytes(signature));
}

// One tar entry.
struct TarEntry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string content;  // the file's bytes, or a link's target
  mode_t perm = 0644;
};

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(64 << 20);
  std::size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("no archive writer");
  }
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// A bundle as the install makes it, with `version` in its executable.
inline std::vector<TarEntry> bundle_entries(const std::string& key, const std::string& version) {
  return {{"mivon/", AE_IFDIR, "", 0755},
          {"mivon/mivon-bundle", AE_IFREG, key + "\n"},
          {"mivon/bin/", AE_IFDIR, "", 0755},
          {"mivon/bin/mivon-desktop", AE_IFREG, "#!/bin/sh\necho " + version + "\n", 0755},
          {"mivon/lib/", AE_IFDIR, "", 0755},
          {"mivon/lib/libextra.so.1", AE_IFREG, "library " + version},
          {"mivon/lib/libextra.so", AE_IFLNK, "libextra.so.1"}};
}

// Writes a bundle folder directly, as an earlier install left it.
inline void write_bundle(const std::filesystem::path& folder, const std::string& key,
                         const std::string& version) {
  std::filesystem::create_directories(folder / "bin");
  write_bytes(folder / "mivon-bundle", key + "\n");
  write_bytes(folder / "bin" / "mivon-desktop", "#!/bin/sh\necho " + version + "\n");
  std::filesystem::permissions(folder / "bin" / "mivon-desktop", std::filesystem::perms::owner_all);
}

// Every path below `folder` with its content (files), target (links) or nothing (folders).
inline std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto relative = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      out.push_back(relative + " -> " + std::filesystem::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      out.push_back(relative + " = " + read_bytes(it->path()));
    } else {
      out.push_back(relative + "/");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace mivon::testing
