// Starting libsodium and libcurl once per process.
#include "platform/libraries.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace korvalen::platform {
namespace {

[[noreturn]] void cannot_start(const char* library) {
  std::fprintf(stderr, "%s could not start\n", library);
  std::abort();
}

}  // namespace

void start_sodium() {
  // sodium_init is safe to call from several threads and again; the flag only spares the call.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) cannot_start("libsodium");
  });
}

void start_curl() {
  // Exactly once, before the first handle of any thread.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) cannot_start("libcurl");
  });
}

}  // namespace korvalen::platform
