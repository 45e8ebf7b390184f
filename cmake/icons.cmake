# The program's icon at every size the desktop asks for, rendered at build
# time from the one drawing (resources/icons/talvoruna.svg) into the hicolor
# layout under the build tree: icons/hicolor/<n>x<n>/apps/talvoruna.png.
# The window and tray icons embedded in the program are taken from here too.
find_program(TALVORUNA_RSVG_CONVERT rsvg-convert REQUIRED)
set(TALVORUNA_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/icons/talvoruna.svg)
set(TALVORUNA_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TALVORUNA_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(TALVORUNA_ICON_PNGS)
foreach(size IN LISTS TALVORUNA_ICON_SIZES)
  set(png ${TALVORUNA_ICON_DIR}/${size}x${size}/apps/talvoruna.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVORUNA_ICON_DIR}/${size}x${size}/apps
    COMMAND ${TALVORUNA_RSVG_CONVERT} --width ${size} --height ${size} --format png
            --output ${png} ${TALVORUNA_ICON_SVG}
    DEPENDS ${TALVORUNA_ICON_SVG}
    COMMENT "Rendering the ${size}px icon"
    VERBATIM)
  list(APPEND TALVORUNA_ICON_PNGS ${png})
endforeach()
add_custom_target(talvoruna_icons ALL DEPENDS ${TALVORUNA_ICON_PNGS})
