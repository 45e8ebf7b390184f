# The web pages: built by Vite from frontend/, brotli-compressed and compiled
# into the program as a file table. The build reruns only when a front-end
# source changes, and never downloads anything: `npm ci` (scripts/install-deps)
# must have filled frontend/node_modules.
find_program(TALVORUNA_NPM npm REQUIRED)
set(TALVORUNA_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
if(NOT EXISTS ${TALVORUNA_FRONTEND_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR "frontend/node_modules is missing: run scripts/install-deps (npm ci in frontend/)")
endif()

# The sources include src/generated/commands.ts, the command and event module
# written from the C++ declarations by the `page_types` target (see
# src/CMakeLists.txt). It is committed rather than generated here: the
# generator links the layers, and the port layer embeds these very pages.
file(GLOB_RECURSE TALVORUNA_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${TALVORUNA_FRONTEND_DIR}/src/* ${TALVORUNA_FRONTEND_DIR}/public/*)
list(FILTER TALVORUNA_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND TALVORUNA_FRONTEND_SOURCES
  ${TALVORUNA_FRONTEND_DIR}/index.html ${TALVORUNA_FRONTEND_DIR}/package.json
  ${TALVORUNA_FRONTEND_DIR}/package-lock.json ${TALVORUNA_FRONTEND_DIR}/tsconfig.json
  ${TALVORUNA_FRONTEND_DIR}/vite.config.ts)

# The pages carry the service bases as build values; this file changes (and
# the pages rebuild) only when one of them does.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/frontend-build-values.txt
  CONTENT "@TALVORUNA_PRODUCTION_API_BASE@\n@TALVORUNA_STAGING_API_BASE@\n" @ONLY)

set(TALVORUNA_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
set(TALVORUNA_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
add_custom_command(
  OUTPUT ${TALVORUNA_FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env
          TALVORUNA_PRODUCTION_API_BASE=${TALVORUNA_PRODUCTION_API_BASE}
          TALVORUNA_STAGING_API_BASE=${TALVORUNA_STAGING_API_BASE}
          ${TALVORUNA_NPM} run --silent build -- --outDir ${TALVORUNA_FRONTEND_DIST} --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${TALVORUNA_FRONTEND_STAMP}
  WORKING_DIRECTORY ${TALVORUNA_FRONTEND_DIR}
  DEPENDS ${TALVORUNA_FRONTEND_SOURCES} ${CMAKE_BINARY_DIR}/generated/frontend-build-values.txt
  COMMENT "Building the web pages"
  VERBATIM)

add_executable(embed_files ${PROJECT_SOURCE_DIR}/cmake/tools/embed_files.cpp)
target_link_libraries(embed_files PRIVATE PkgConfig::TV_BROTLI_ENC PkgConfig::TV_PNG)

include(${PROJECT_SOURCE_DIR}/cmake/icons.cmake)
set(TALVORUNA_WINDOW_ICON ${TALVORUNA_ICON_DIR}/256x256/apps/talvoruna.png)
set(TALVORUNA_TRAY_ICON ${TALVORUNA_ICON_DIR}/32x32/apps/talvoruna.png)
set(TALVORUNA_PAGE_FILES_CPP ${CMAKE_BINARY_DIR}/generated/page_files_table.cpp)
add_custom_command(
  OUTPUT ${TALVORUNA_PAGE_FILES_CPP}
  COMMAND embed_files ${TALVORUNA_PAGE_FILES_CPP} ${TALVORUNA_FRONTEND_DIST}
          ${TALVORUNA_WINDOW_ICON} ${TALVORUNA_TRAY_ICON}
  DEPENDS embed_files ${TALVORUNA_FRONTEND_STAMP} ${TALVORUNA_WINDOW_ICON} ${TALVORUNA_TRAY_ICON}
  COMMENT "Embedding the web pages"
  VERBATIM)
