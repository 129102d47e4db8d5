// Sorting failed exchanges into ApiError, and the debug text of an ApiError.
#include "server/api_error.hpp"

#include <fmt/format.h>

#include "text/unicode_table.hpp"
#include "text/utf8.hpp"

namespace korvalen::server {

ApiError unreadable_answer(std::string_view description) {
  return Unavailable{fmt::format("Failed to read JSON: {}", description)};
}

std::string user_text(const ApiError& error, std::string_view rejected_prefix) {
  if (std::holds_alternative<Unauthorized>(error)) return "Session expirée, reconnectez-vous.";
  if (const auto* rejected = std::get_if<Rejected>(&error))
    return fmt::format("{}{}", rejected_prefix, rejected->text);
  return fmt::format("Serveur injoignable : {}", std::get<Unavailable>(error).text);
}

ApiError classify_api_error(HttpOutcome failed) {
  if (!failed) return Unavailable{std::move(failed.error().text)};
  const HttpAnswer& answer = *failed;
  if (answer.status == 401) return Unauthorized{};
  if (answer.status >= 400 && answer.status <= 499 && answer.status != 429) {
    bool readable = !answer.body_over_limit && !answer.body_error;
    return Rejected{
        fmt::format("HTTP {} {}", answer.status, readable ? text::lossy_utf8(answer.body) : "")};
  }
  return Unavailable{fmt::format("HTTP {}", answer.status)};
}

std::string quoted_debug(std::string_view raw) {
  std::string shown = text::is_valid_utf8(raw) ? std::string(raw) : text::lossy_utf8(raw);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < shown.size()) {
    text::CodePoint cp = *text::code_point_at(shown, pos);
    switch (cp.value) {
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (text::is_non_printing_or_combining(cp.value)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp.value));
        } else {
          out.append(shown, pos, cp.length);
        }
    }
    pos += cp.length;
  }
  out += '"';
  return out;
}

std::string debug_api_error(const ApiError& error) {
  if (std::holds_alternative<Unauthorized>(error)) return "Unauthorized";
  if (auto* rejected = std::get_if<Rejected>(&error))
    return fmt::format("Rejected({})", quoted_debug(rejected->text));
  return fmt::format("Unavailable({})", quoted_debug(std::get<Unavailable>(error).text));
}

}  // namespace korvalen::server
