# Every library the program links, found once. Each layer of src/ links only
# the ones it uses, privately, so that no file of another layer can reach a
# system library's headers by accident. Headers of the heavy ones (WebKit,
# GTK, Beast, nlohmann) belong in the .cpp files that need them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.81 REQUIRED)

# The desktop: only port/linux links these.
pkg_check_modules(TV_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 libsecret-1 libnotify x11 xi xtst xrandr libpulse)
# Wayland sessions: the client library and the keymaps of the virtual keyboard.
pkg_check_modules(TV_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
# The overlay windows as layer surfaces of a compositor that offers them.
pkg_check_modules(TV_LAYER_SHELL REQUIRED IMPORTED_TARGET gtk-layer-shell-0)
pkg_check_modules(TV_WAYLAND_SCANNER REQUIRED wayland-scanner)
pkg_get_variable(TV_WAYLAND_SCANNER_BIN wayland-scanner wayland_scanner)
pkg_check_modules(TV_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(TV_OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(TV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TV_BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(TV_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(TV_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(TV_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# Boost.Asio without the deprecated interfaces.
add_library(tv_boost INTERFACE)
target_link_libraries(tv_boost INTERFACE Boost::headers)
target_compile_definitions(tv_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
