# What makes a build from scratch cheap enough for a two-core machine: a fast
# linker, precompiled headers for the heavy library headers, and a debug-info
# level chosen per build (see TALVORUNA_DEBUG_INFO).

# The linker: mold, else lld, else the default. Links of the test programs
# and the program are a good share of a cold build with GNU ld.
find_program(TALVORUNA_MOLD mold)
find_program(TALVORUNA_LLD ld.lld)
if(TALVORUNA_MOLD)
  add_link_options(-fuse-ld=mold)
  set(TALVORUNA_LINKER mold)
elseif(TALVORUNA_LLD)
  add_link_options(-fuse-ld=lld)
  set(TALVORUNA_LINKER lld)
else()
  set(TALVORUNA_LINKER default)
endif()
message(STATUS "Linker: ${TALVORUNA_LINKER}")

# Debug info: "full" (-g, for stepping in a debugger), "lines" (-g1: line
# tables, which is what stack traces and the sanitizers' reports need), or
# "none". Full debug info of every template instance is most of what an
# optimised compile of a test file costs.
set(TALVORUNA_DEBUG_INFO "full" CACHE STRING "Debug info: full, lines or none")
set_property(CACHE TALVORUNA_DEBUG_INFO PROPERTY STRINGS full lines none)
if(TALVORUNA_DEBUG_INFO STREQUAL "lines")
  set(tv_g "-g1")
elseif(TALVORUNA_DEBUG_INFO STREQUAL "none")
  set(tv_g "-g0")
else()
  set(tv_g "")
endif()
if(tv_g)
  foreach(lang C CXX)
    foreach(cfg DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g( |$)" " ${tv_g} " CMAKE_${lang}_FLAGS_${cfg}
        "${CMAKE_${lang}_FLAGS_${cfg}}")
    endforeach()
  endforeach()
endif()

# Precompiled headers. ccache takes them only when told to be lenient about
# the header's time stamp and the macros it defines.
option(TALVORUNA_PCH "Precompile the heavy library headers" ON)
if(TALVORUNA_PCH AND CCACHE_PROGRAM)
  set(TALVORUNA_CCACHE ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${TALVORUNA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TALVORUNA_CCACHE})
endif()

# g++ 12 reports out-of-bounds reads, copies and overflows inside
# std::string's inlined code that cannot happen (its known false positives on
# `std::string + "..."`), and whether it does depends on the order its
# headers were read in, which a precompiled header changes. They are off;
# the sanitizer build checks the real bounds at run time.
if(TALVORUNA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
    -Wno-restrict)
endif()

# The standard and JSON headers nearly every file of the program includes.
set(TALVORUNA_PCH_COMMON
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <utility> <vector> <nlohmann/json.hpp>)
# A library's precompiled header (C++ sources only).
# A target's precompiled header, for its C++ sources only (generated protocol
# bindings are C): the common headers and the ones named after the target.
function(talvoruna_precompile target)
  if(TALVORUNA_PCH)
    set(headers)
    foreach(h ${TALVORUNA_PCH_COMMON} ${ARGN})
      string(REPLACE ">" "$<ANGLE-R>" h "${h}")
      list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# Test code compiled without optimisation or debug info: a test file is
# mostly framework macros and template instances whose optimisation costs
# more than the whole run of the test. The program's own code keeps the
# build's flags, so its warnings and its behaviour are those of the build.
option(TALVORUNA_QUICK_TEST_CODE "Compile test-only code with -O0 -g0" OFF)
function(talvoruna_test_code target)
  if(TALVORUNA_QUICK_TEST_CODE)
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
endfunction()
