#include "platform/desktop_entry.h"

#include <sys/stat.h>

namespace mivon::platform {

namespace {

constexpr std::string_view reserved = " \t\n\"'\\<>~|&;$*?#()`";

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string desktop_exec_argument(const std::string& path) {
  std::string argument = replace_all(path, "%", "%%");
  if (argument.find_first_of(reserved) != std::string::npos) {
    std::string quoted = "\"";
    for (const char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    argument = quoted + "\"";
  }
  return replace_all(argument, "\\", "\\\\");
}

std::optional<std::filesystem::path> visible_desktop_entry(const std::filesystem::path& data_home,
                                                           const std::vector<std::filesystem::path>& data_dirs,
                                                           const std::string& file_name) {
  if (!data_home.empty() && is_plain_file(data_home / "applications" / file_name)) {
    return data_home / "applications" / file_name;
  }
  for (const auto& dir : data_dirs) {
    if (!dir.empty() && is_plain_file(dir / "applications" / file_name)) return dir / "applications" / file_name;
  }
  return std::nullopt;
}

std::optional<std::string> own_desktop_entry(std::string_view installed, const std::string& executable) {
  std::string out;
  bool in_entry = false;
  bool exec_seen = false;
  std::size_t start = 0;
  while (start < installed.size()) {
    std::size_t end = installed.find('\n', start);
    if (end == std::string_view::npos) end = installed.size();
    const std::string_view line = installed.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[') in_entry = line == "[Desktop Entry]";
    if (line == own_desktop_entry_marker) continue;
    if (in_entry && line.substr(0, 5) == "Exec=") {
      const std::size_t codes = line.rfind(" %");
      out += "Exec=" + desktop_exec_argument(executable) +
             std::string(codes != std::string_view::npos ? line.substr(codes) : "") + "\n";
      out += std::string(own_desktop_entry_marker) + "\n";
      exec_seen = true;
      continue;
    }
    out += std::string(line) + "\n";
  }
  if (!exec_seen) return std::nullopt;
  return out;
}

bool is_own_desktop_entry(std::string_view text) {
  for (std::size_t at = text.find(own_desktop_entry_marker); at != std::string_view::npos;
       at = text.find(own_desktop_entry_marker, at + 1)) {
    const bool line_start = at == 0 || text[at - 1] == '\n';
    const std::size_t after = at + std::string_view(own_desktop_entry_marker).size();
    if (line_start && (after == text.size() || text[after] == '\n')) return true;
  }
  return false;
}

}  // namespace mivon::platform
