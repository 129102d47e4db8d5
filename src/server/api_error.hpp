// The outcome of a failed tracker request in three classes, how a failed exchange is sorted into
// them, and the debug text shown in the sign-in failure message.
#pragma once

#include <string>
#include <variant>

#include "server/http_client.hpp"

namespace korvalen::server {

// The server answered 401.
struct Unauthorized {
  bool operator==(const Unauthorized&) const = default;
};
// The server refused the request (4xx other than 401 and 429): "HTTP {status} {body text}".
struct Rejected {
  std::string text;
  bool operator==(const Rejected&) const = default;
};
// Everything else: 429, 5xx, no answer at all, or an answer that could not be read.
struct Unavailable {
  std::string text;
  bool operator==(const Unavailable&) const = default;
};

using ApiError = std::variant<Unauthorized, Rejected, Unavailable>;

// From an exchange that did not succeed (a final status of 400 or more, or no answer) to its
// class. It consumes the outcome.
ApiError classify_api_error(HttpOutcome failed);

// "Unauthorized", or "Rejected(\"...\")" / "Unavailable(\"...\")" with the text quoted and escaped.
std::string debug_api_error(const ApiError& error);

// The quoted, escaped form used by debug_api_error: backslash, double quote, tab, CR, LF and NUL
// as two-character escapes, other non-printing characters and combining marks as \u{hex}.
std::string quoted_debug(std::string_view text);

}  // namespace korvalen::server
