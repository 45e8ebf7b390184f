# Every library the program links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

add_library(talvoruna_deps INTERFACE)
target_link_libraries(talvoruna_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json ICU::uc ICU::i18n
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl)
