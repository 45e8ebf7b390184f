# The per-user install into a fresh prefix: every file is where the desktop
# looks for it, desktop-file-validate accepts the one entry, and the
# metainfo passes appstreamcli's checks (offline: its screenshot addresses
# are never fetched) and names this version as its newest release. The
# desktop's own folders point into the work folder too, so nothing of the
# user's changes. Arguments: BUILD_DIR, SOURCE_DIR, WORK, VERSION.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "HOME=${WORK}/home" "XDG_CONFIG_HOME=${WORK}/config"
          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/prefix"
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "the install failed:\n${out}")
endif()
set(expected bin/talvoruna
             share/applications/com.talvoruna.desktop.desktop
             share/icons/hicolor/scalable/apps/talvoruna.svg
             share/metainfo/com.talvoruna.desktop.metainfo.xml)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/talvoruna.png)
endforeach()
foreach(file ${expected})
  if(NOT EXISTS "${WORK}/prefix/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(old talvoruna-launcher talvoruna)
  if(EXISTS "${WORK}/prefix/share/applications/${old}.desktop")
    message(FATAL_ERROR "an entry of the older pair is installed: ${old}.desktop")
  endif()
endforeach()
set(entry "${WORK}/prefix/share/applications/com.talvoruna.desktop.desktop")
execute_process(COMMAND desktop-file-validate "${entry}"
  RESULT_VARIABLE invalid OUTPUT_VARIABLE why ERROR_VARIABLE why)
if(invalid OR NOT why STREQUAL "")
  message(FATAL_ERROR "the desktop entry is refused: ${why}")
endif()
file(READ "${entry}" launcher)
if(NOT launcher MATCHES "\nExec=\"${WORK}/prefix/bin/talvoruna\" %u\n")
  message(FATAL_ERROR "the launcher does not start the installed program:\n${launcher}")
endif()
set(metainfo "${WORK}/prefix/share/metainfo/com.talvoruna.desktop.metainfo.xml")
execute_process(COMMAND appstreamcli validate --no-net --pedantic "${metainfo}"
  RESULT_VARIABLE invalid OUTPUT_VARIABLE why ERROR_VARIABLE why)
if(invalid)
  message(FATAL_ERROR "the metainfo is refused:\n${why}")
endif()
file(READ "${metainfo}" about)
if(NOT about MATCHES "<releases>[ \t\r\n]*<release version=\"([^\"]+)\"")
  message(FATAL_ERROR "the metainfo names no release")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "the metainfo's newest release is ${CMAKE_MATCH_1}, the program is ${VERSION}")
endif()
# Its screenshots are the committed images, under the names its addresses end in.
string(REGEX MATCHALL "<image>[^<]+</image>" images "${about}")
if(NOT images)
  message(FATAL_ERROR "the metainfo shows no screenshot")
endif()
foreach(image ${images})
  string(REGEX REPLACE "<image>.*/([^/<]+)</image>" "\\1" name "${image}")
  if(NOT EXISTS "${SOURCE_DIR}/resources/screenshots/${name}")
    message(FATAL_ERROR "no committed screenshot for ${image}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
