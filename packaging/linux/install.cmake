# The desktop's view of the program: the binary, a .desktop file named after the application
# identifier that declares the custom scheme's handler, and the mark as hicolor PNG icons. Paths
# in the .desktop file are those of the prefix given at install time (cmake --install --prefix).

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
