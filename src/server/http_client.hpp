// One HTTP exchange with the tracker server on libcurl, with the settings every tracker request
// shares: a fresh handle per request (no connection reused), the tracker user agent, one overall
// deadline for everything including redirects, no proxy, TLS against a given root set, gzip. The
// redirects are followed here rather than by libcurl, so the bearer token never goes past the
// first address, whatever host a redirect names.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen::server {

// The most of a body, after gzip decoding, that is ever held: a small compressed answer may
// unpack to any size.
inline constexpr std::size_t kErrorBodyLimit = 10'485'760;
inline constexpr int kMaxRedirects = 5;

// What the caller does with an answer. The event and position posts only have to reach the
// server: their answer body is never read, and a redirect that would turn them into a GET is not
// followed (its 3xx is the final answer). The readers of Me, Summary and the dispatcher answers
// need the whole body, up to kErrorBodyLimit after gzip decoding. The page's pass-through to the
// dispatcher API also needs the body of every refusal (429 and 5xx included), where the server
// may say in an `error` member why it refused.
enum class BodyUse { Delivery, Json, JsonAndEveryRefusal };

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;
  std::string bearer_token;
  std::optional<std::string> json_body;  // compact JSON text
};

struct HttpSettings {
  std::chrono::milliseconds deadline{10'000};
  std::string_view root_certificates;  // PEM text of the trusted roots
};

// A request that failed before an answer arrived. `text` reads "{address}: {kind}: {detail}".
struct TransportError {
  std::string text;
  bool timed_out = false;
};

// The final answer (after redirects). Which part of the body is read depends on the status: a
// success's body only when it is used, a refusal's body (4xx other than 401 and 429; every status
// of 400 or more for JsonAndEveryRefusal), each up to kErrorBodyLimit, and no other body.
struct HttpAnswer {
  long status = 0;
  std::string body;
  std::optional<TransportError> body_error;  // the body could not be read whole
  bool body_over_limit = false;
};

using HttpOutcome = std::expected<HttpAnswer, TransportError>;

HttpOutcome perform(const HttpRequest& request, BodyUse use, const HttpSettings& settings);

}  // namespace korvalen::server
