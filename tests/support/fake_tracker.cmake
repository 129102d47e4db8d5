# The fake tracker server: cpp-httplib, zlib for gzip answers and, on Linux, OpenSSL for HTTPS and
# the test certificate authority. The Windows build has no OpenSSL: its HTTPS trackers' TLS and
# certificates come from the host's test servers (tests/windows), asked over JSON.
if(KORVALEN_WINDOWS)
  target_link_libraries(korvalen_test_support PUBLIC cpp_httplib ZLIB::ZLIB ws2_32
                        PRIVATE nlohmann_json::nlohmann_json)
  target_compile_definitions(korvalen_test_support PUBLIC KORVALEN_TEST_TLS=0)
else()
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  target_link_libraries(korvalen_test_support PUBLIC PkgConfig::CPP_HTTPLIB OpenSSL::SSL
                        OpenSSL::Crypto ZLIB::ZLIB)
  target_compile_definitions(korvalen_test_support PUBLIC KORVALEN_TEST_TLS=1)
endif()
