// The update facility's own HTTP client (not the tracker requests' one): plain GET requests with
// its own user agent and no account token, with time limits so a silent or crawling server never
// holds the updater thread, and a cap on the body kept in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace korvalen::update {

struct HttpLimits {
  std::chrono::milliseconds connect{10'000};  // to open the connection (TLS included)
  std::chrono::milliseconds stall{30'000};    // with no byte moving either way
  std::chrono::milliseconds total{60'000};    // for the whole request
  std::size_t max_body = 0;                   // bytes kept; a longer body fails the request
  // PEM roots to trust instead of the system's (tests bring their own certificate authority).
  std::string root_certificates;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The schemes that the address and the redirects followed from it may have.
enum class Schemes { HttpsOnly, HttpOrHttps };

// GET `url` with `Accept: {accept}`; redirects followed within `schemes`. A failed transfer gives
// curl's text; any status comes back as an answer.
std::expected<HttpAnswer, std::string> http_get(const std::string& url, const std::string& accept,
                                                const HttpLimits& limits, Schemes schemes);

}  // namespace korvalen::update
