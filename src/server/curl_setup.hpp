// The libcurl set-up that the tracker requests and the update facility share: libcurl started,
// HTTP/1.1 only (libcurl would otherwise offer HTTP/2 to an https server that has it), the schemes
// an address and its redirects may have, no signals, the time-outs, and TLS verified against the
// given roots only: no certificate file or folder of the system is consulted.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string_view>

namespace korvalen::server {

struct CurlSetup {
  std::string_view user_agent;
  std::string_view root_certificates;  // PEM text of the trusted roots
  const char* schemes = "http,https";  // for the address and every redirect libcurl follows
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{10'000};
  char* error_buffer = nullptr;  // CURL_ERROR_SIZE bytes, or none
};

// A fresh handle with the set-up applied, or null when libcurl cannot make one. The caller
// frees it with curl_easy_cleanup.
CURL* new_curl_handle(const CurlSetup& setup);

}  // namespace korvalen::server
