# The include fence refuses each absolute or climbing include of the probe
# folder, names each, and lets the rest through; the source tree passes it.
#   cmake -DFENCE=<include_fence.cmake> -DPROBES=<folder> -DSOURCES=<src> -P ...
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${PROBES} -P ${FENCE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the fence let the probes through:\n${out}${err}")
endif()
foreach(expected "absolute.h: /usr/include/stdio.h"
                 "deep_climb.cpp: ../../../../../src/app/program.h"
                 "one_step.cpp: ../app/program.h")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the fence did not name \"${expected}\":\n${err}")
  endif()
endforeach()
string(FIND "${err}" "allowed.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the fence refused an include named from the top:\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCES} -P ${FENCE}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the source tree does not pass the fence:\n${err}")
endif()
