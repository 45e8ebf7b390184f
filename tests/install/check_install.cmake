# The per-user install into a fresh prefix: every file is where the desktop
# looks for it, and desktop-file-validate accepts both entries. The
# desktop's own folders point into the work folder too, so nothing of the
# user's changes. Arguments: BUILD_DIR, WORK.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "HOME=${WORK}/home" "XDG_CONFIG_HOME=${WORK}/config"
          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/prefix"
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "the install failed:\n${out}")
endif()
foreach(file bin/talvoruna
             share/applications/talvoruna-launcher.desktop
             share/applications/talvoruna.desktop
             share/icons/hicolor/32x32/apps/talvoruna.png
             share/icons/hicolor/128x128/apps/talvoruna.png
             share/icons/hicolor/256x256/apps/talvoruna.png)
  if(NOT EXISTS "${WORK}/prefix/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(entry talvoruna-launcher talvoruna)
  execute_process(COMMAND desktop-file-validate "${WORK}/prefix/share/applications/${entry}.desktop"
    RESULT_VARIABLE invalid OUTPUT_VARIABLE why ERROR_VARIABLE why)
  if(invalid)
    message(FATAL_ERROR "${entry}.desktop is refused: ${why}")
  endif()
endforeach()
file(READ "${WORK}/prefix/share/applications/talvoruna-launcher.desktop" launcher)
if(NOT launcher MATCHES "Exec=\"${WORK}/prefix/bin/talvoruna\"")
  message(FATAL_ERROR "the launcher does not start the installed program:\n${launcher}")
endif()
file(REMOVE_RECURSE "${WORK}")
