#pragma once

// The .desktop file a program running from an install folder of its own writes for itself, so
// that the desktop lists it and hands it its scheme's links: where to look, what to write, and
// which files are its own to rewrite.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivon::platform {

// The line that marks a file as written by the program itself; no other file is ever changed.
inline constexpr char own_desktop_entry_marker[] = "X-Mivon-Written-By-Program=true";

// The start of an Exec value that runs `path`. The path is one argument: bare when it holds none
// of the characters the entry format reserves (launchers that only split at spaces run it then),
// else quoted and escaped, with the field codes' "%" doubled. GIO only takes an entry whose first
// word names a program as written, "%%" and all, so a path with "%" is run by /bin/sh, which gets
// it as an argument. The whole is escaped as the format's strings are (backslash, line break, tab
// and carriage return), so no folder name can end the line.
std::string desktop_exec_command(const std::string& path);

// Whether an entry can name `path` at all: the format's values are UTF-8, and GLib reads no Exec
// line that is not, so an entry naming a path of other bytes would start nothing.
bool can_name_in_desktop_entry(std::string_view path);

// The .desktop file named `file_name` in the data folders, in the desktop's order: `data_home`
// first, then each of `data_dirs`; none when no folder holds it.
std::optional<std::filesystem::path> visible_desktop_entry(const std::filesystem::path& data_home,
                                                           const std::vector<std::filesystem::path>& data_dirs,
                                                           const std::string& file_name);

// The program's own entry: `installed` (the .desktop file its install folder holds) with Exec
// naming `executable`, and the marker. None when `installed` has no [Desktop Entry] Exec line.
std::optional<std::string> own_desktop_entry(std::string_view installed, const std::string& executable);

// Whether `text` is a file the program wrote itself.
bool is_own_desktop_entry(std::string_view text);

}  // namespace mivon::platform
