# The fake tracker server: cpp-httplib (with its OpenSSL and zlib support), OpenSSL for the test
# certificate authority, zlib for gzip answers.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(korvalen_test_support PUBLIC PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
