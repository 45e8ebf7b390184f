# Refuses any include in a source tree that names an absolute path or climbs
# out of its folder through "..". The layer links (src/CMakeLists.txt) make a
# climb of one step find nothing, but the build tree lies inside the source
# tree, so a climb deep enough to leave it ("../../../../../src/app/x.h") or
# an absolute path would still reach any header of any layer.
#   cmake -DROOT=<folder> -P include_fence.cmake
if(NOT ROOT)
  message(FATAL_ERROR "include fence: ROOT is not set")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB_RECURSE files ${ROOT}/*.h ${ROOT}/*.hpp ${ROOT}/*.cpp ${ROOT}/*.cc ${ROOT}/*.c
     ${ROOT}/*.in)
set(refused)
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*)[\">]")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^/" OR target MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH rel ${ROOT} ${f})
        list(APPEND refused "${rel}: ${target}")
      endif()
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "include fence: an include may not be absolute or climb out of its "
    "folder; name the header from the top of the layers instead (\"app/program.h\"):\n  ${text}")
endif()
