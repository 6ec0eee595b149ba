# The desktop's view of the program: the binary, a .desktop file named after the application
# identifier that declares the custom scheme's handler, and the mark as hicolor PNG icons. Paths
# in the .desktop file are those of the prefix given at install time (cmake --install --prefix).
# What the install copies is built with the program's target, so that building that target alone
# (as scripts/run does) is enough to install.
#
# A folder of its own that updates itself (scripts/package's bundle, /opt/mivon-desktop) also
# carries the bundle's marker, which only an install that asks for it writes:
#   cmake --install build --prefix /opt/mivon-desktop
#   cmake --install build --prefix /opt/mivon-desktop --component self-updating-bundle
# A packager's install into /usr or ~/.local thus writes nothing at the prefix's root.

pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
add_executable(make_icons ${PROJECT_SOURCE_DIR}/tools/make_icons.cpp)
target_link_libraries(make_icons PRIVATE mivon_config PkgConfig::LIBPNG mivon_warnings)

set(icon_folder ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icon_sizes 16 24 32 48 64 128 256 512)
set(icon_files)
foreach(size IN LISTS icon_sizes)
  list(APPEND icon_files ${icon_folder}/${size}x${size}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND make_icons ${icon_folder}
  DEPENDS make_icons
  COMMENT "Drawing the icons")
add_custom_target(mivon_icons ALL DEPENDS ${icon_files})
add_dependencies(mivon-desktop mivon_icons)

install(TARGETS mivon-desktop RUNTIME DESTINATION bin)
foreach(size IN LISTS icon_sizes)
  install(FILES ${icon_folder}/${size}x${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${MIVON_APP_IDENTIFIER}.png)
endforeach()

install(CODE "
  set(MIVON_PRODUCT_NAME \"${MIVON_PRODUCT_NAME}\")
  set(MIVON_APP_IDENTIFIER \"${MIVON_APP_IDENTIFIER}\")
  set(desktop_template \"${PROJECT_SOURCE_DIR}/packaging/linux/desktop_entry.in\")
  include(\"${PROJECT_SOURCE_DIR}/packaging/linux/write_desktop_entry.cmake\")
")

# The marker names the build's platform key (os-arch-kind), which a package must carry to be
# swapped in.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}-tar" bundle_key)
install(CODE "
  set(bundle_key \"${bundle_key}\")
  include(\"${PROJECT_SOURCE_DIR}/packaging/linux/write_bundle_marker.cmake\")
" COMPONENT self-updating-bundle EXCLUDE_FROM_ALL)
