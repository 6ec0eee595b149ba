# Run by `cmake --install --component self-updating-bundle`: marks the prefix as a bundle that
# updates replace whole. Expects bundle_key.
#
# Only a folder that holds the program and nothing else may carry the marker: the updater would
# otherwise take a shared prefix (/usr/local, ~/.local) for a folder it may replace.

set(bundle "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(NOT EXISTS "${bundle}/bin/mivon-desktop")
  message(FATAL_ERROR "No program at ${bundle}/bin/mivon-desktop: install it there first "
                      "(cmake --install without --component), then mark the folder.")
endif()
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${bundle}" "${bundle}/*")
list(REMOVE_ITEM entries bin share mivon-bundle)
if(entries)
  message(FATAL_ERROR "${bundle} holds more than the program (${entries}): a bundle that updates "
                      "itself must be a folder of its own, such as /opt/mivon-desktop.")
endif()
file(WRITE "${bundle}/mivon-bundle" "${bundle_key}\n")
message(STATUS "Installing: ${bundle}/mivon-bundle")
