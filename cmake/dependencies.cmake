# Every library the program links, found once for all targets. Headers of
# the heavy ones (WebKit, GTK, Beast, nlohmann) belong in the .cpp files
# that need them, so that a change elsewhere rebuilds little.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.81 REQUIRED)

pkg_check_modules(TV_SYS REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 libsecret-1 libnotify
  x11 xi xtst xrandr
  libpulse opus opusfile libsodium libbrotlidec libbrotlienc libpng cpp-httplib)

add_library(talvoruna_deps INTERFACE)
target_link_libraries(talvoruna_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json ICU::uc ICU::i18n
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl Boost::headers PkgConfig::TV_SYS)
# Boost.Asio without the deprecated interfaces.
target_compile_definitions(talvoruna_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)
