/*
 * Builds and recognises the program's own .desktop entry. desktop_exec_command turns an executable
 * path into an escaped Exec value. own_desktop_entry copies an installed entry line by line, puts
 * that value in place of each Exec line of the [Desktop Entry] group, and adds the marker after
 * it. is_own_desktop_entry looks for that marker as a whole line, and visible_desktop_entry finds
 * the data folder whose copy comes first.
 */
#include "platform/desktop_entry.h"

#include <sys/stat.h>

#include "url/utf8.h"

namespace mivon::platform {

namespace {

// The characters that make an Exec argument need quotes: those the format reserves, and the
// carriage return, which a launcher splitting at white space may take for one.
constexpr std::string_view reserved = " \t\n\r\"'\\<>~|&;$*?#()`";

// Runs its first argument with the rest: the path reaches the program through "$0", never through
// the shell's parsing of a command text.
constexpr std::string_view run_by_shell = R"(/bin/sh -c "exec \"\$0\" \"\$@\"")";

bool is_plain_file(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link to a regular file counts, while a directory, a missing
  // path or a dangling link does not.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The next search starts past the inserted text, so a replacement that contains `from` is never
  // matched again: "%" becomes "%%", not an endless run of them.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string exec_argument(const std::string& path) {
  const std::string argument = replace_all(path, "%", "%%");
  // Example: "/opt/app" comes back bare, "/opt/my app" as "\"/opt/my app\"", and "/opt/50%" bare
  // as "/opt/50%%", since "%" is not in the reserved set.
  if (argument.find_first_of(reserved) == std::string::npos) return argument;
  std::string quoted = "\"";
  for (const char c : argument) {
    // Inside the double quotes, a backslash goes before each of these four characters, and every
    // other character is kept as it is.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// `value` as the format writes a string value.
std::string escape_string(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool can_name_in_desktop_entry(std::string_view path) { return url::utf8_sanitize(path) == path; }

std::string desktop_exec_command(const std::string& path) {
  std::string command = exec_argument(path);
  // The test is made on the path itself, so a path whose quoted form holds "%%" is always run
  // through /bin/sh.
  if (path.find('%') != std::string::npos) command = std::string(run_by_shell) + " " + command;
  return escape_string(command);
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
    // Every group header sets in_entry again, so Exec lines of any other group are copied
    // unchanged.
    if (!line.empty() && line.front() == '[') in_entry = line == "[Desktop Entry]";
    // An old marker line is dropped, so rewriting an entry that was already written gives one
    // marker per Exec line, not a growing pile of them.
    if (line == own_desktop_entry_marker) continue;
    if (in_entry && line.substr(0, 5) == "Exec=") {
      // The field codes after the last " %" are kept: "Exec=/old/app %u" becomes the new command
      // followed by " %u".
      const std::size_t codes = line.rfind(" %");
      out += "Exec=" + desktop_exec_command(executable) +
             std::string(codes != std::string_view::npos ? line.substr(codes) : "") + "\n";
      out += std::string(own_desktop_entry_marker) + "\n";
      exec_seen = true;
      continue;
    }
    // Each copied line gets a "\n", so the output ends with one even when the input did not.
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
    // The marker counts only as a whole line: a line that merely starts or ends with it does not
    // match.
    if (line_start && (after == text.size() || text[after] == '\n')) return true;
  }
  return false;
}

}  // namespace mivon::platform
