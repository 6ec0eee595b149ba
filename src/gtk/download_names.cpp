/*
 * Derives a download's file name from the server's suggestion and reserves it. download_file_name
 * cleans and shortens the suggestion. create_unique_file splits it at extension_start and uses fit
 * to add " (n)" suffixes, and each try shortens only the stem to stay within
 * max_download_name_bytes. The exclusive create of an empty file is what reserves a name.
 */
#include "gtk/download_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace mivon::platform::gtk {

namespace {

// Longer ones are taken for part of the name ("notes.from the meeting").
constexpr std::size_t max_extension_bytes = 32;
constexpr int max_attempts = 10000;

std::size_t extension_start(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // For example, "a.tar.gz" keeps ".gz", while ".bashrc" has its dot at 0 and so has no extension.
  // A dot followed by 32 or more bytes also counts as no extension.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > max_extension_bytes) return name.size();
  return dot;
}

// At most `bytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string prefix_of(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// stem + suffix + extension within the name limit; the stem gives way.
std::string fit(const std::string& stem, const std::string& suffix, const std::string& extension) {
  // With the 244-byte limit, the suffix " (2)" and the extension ".pdf", the stem keeps at most
  // 236 bytes.
  const std::size_t room = max_download_name_bytes - suffix.size() - extension.size();
  return prefix_of(stem, room) + suffix + extension;
}

}  // namespace

std::filesystem::path download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string download_file_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = fallback_download_name;
  const std::size_t ext = extension_start(name);
  return fit(name.substr(0, ext), "", name.substr(ext));
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& folder,
                                                 const std::string& name) {
  const std::size_t ext = extension_start(name);
  const std::string stem = name.substr(0, ext);
  const std::string extension = name.substr(ext);
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    const std::string candidate =
        attempt == 1 ? fit(stem, "", extension) : fit(stem, " (" + std::to_string(attempt) + ")", extension);
    const std::filesystem::path path = folder / candidate;
    // O_EXCL makes the create fail with EEXIST whenever anything already has that name, including
    // a symbolic link, so no existing file is ever opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Any other error, such as a missing or read-only folder, ends the search at once.
    if (errno != EEXIST) return fail("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + name + " in " + folder.string());
}

}  // namespace mivon::platform::gtk
