// The outcome of a failed tracker request in three classes, how a failed exchange is sorted into
// them, and the debug text shown in the sign-in failure message.
#pragma once

#include <string>
#include <string_view>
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

// An answer that did not read as JSON or as the record the caller expects: Unavailable with
// "Failed to read JSON: {}" filled with the reader's description of the fault.
ApiError unreadable_answer(std::string_view description);

// What the user is shown of a failed request: "Session expirée, reconnectez-vous." for
// Unauthorized, the caller's own prefix before a refusal's text ("Refusé par le serveur : ", say),
// and "Serveur injoignable : {}" filled with the Unavailable text.
std::string user_text(const ApiError& error, std::string_view rejected_prefix);

// From an exchange that did not succeed (a final status of 400 or more, or no answer) to its
// class. It consumes the outcome.
ApiError classify_api_error(HttpOutcome failed);

// "Unauthorized", or "Rejected(\"...\")" / "Unavailable(\"...\")" with the text quoted and escaped.
std::string debug_api_error(const ApiError& error);

// The quoted, escaped form used by debug_api_error: backslash, double quote, tab, CR, LF and NUL
// as two-character escapes, other non-printing characters and combining marks as \u{hex}.
std::string quoted_debug(std::string_view text);

}  // namespace korvalen::server
