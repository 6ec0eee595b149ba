# Run by `cmake --install`, once the prefix is known: writes the .desktop file that names the
# installed program. Expects MIVON_PRODUCT_NAME, MIVON_APP_IDENTIFIER and desktop_template.
#
# The program's path goes into Exec as the desktop entry format asks, by the rules the program
# follows when it writes an entry for itself (src/platform/desktop_entry.cpp): bare when it holds
# none of the characters that format reserves, so that launchers which only split at spaces
# (xdg-open without a named desktop) run it too; quoted and escaped otherwise, with "%" doubled.
# GIO only takes an entry whose first word names a program as written, "%%" and all, so a path
# with "%" is run by /bin/sh, which gets it as an argument. Then the value as a whole is escaped
# as the format's strings are, line breaks and tabs included, so no folder name can end the line.

set(executable "${CMAKE_INSTALL_PREFIX}/bin/mivon-desktop")

set(argument "${executable}")
string(REPLACE "%" "%%" argument "${argument}")
if(argument MATCHES "[ \t\n\r\"'<>~|&;$*?#()`\\\\]")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\"" "\\\"" argument "${argument}")
  string(REPLACE "`" "\\`" argument "${argument}")
  string(REPLACE "$" "\\$" argument "${argument}")
  set(argument "\"${argument}\"")
endif()
if(executable MATCHES "%")
  set(argument "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" ${argument}")
endif()
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\n" "\\n" argument "${argument}")
string(REPLACE "\t" "\\t" argument "${argument}")
string(REPLACE "\r" "\\r" MIVON_EXEC "${argument}")

set(applications "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
configure_file("${desktop_template}" "${applications}/${MIVON_APP_IDENTIFIER}.desktop" @ONLY)
message(STATUS "Installing: ${applications}/${MIVON_APP_IDENTIFIER}.desktop")
# The desktop finds a scheme's handlers through this cache, where the tool is present. A staged
# install (DESTDIR, for a package or a release) leaves caches to the system it ends up on.
find_program(update_database update-desktop-database)
if(update_database AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND ${update_database} -q "${applications}")
endif()
