// Sorting failed exchanges into ApiError, and the debug text of an ApiError.
#include "server/api_error.hpp"

#include <fmt/format.h>

#include "server/utf8.hpp"

namespace korvalen::server {
namespace {

struct Range {
  char32_t first, last;
};

// Characters written as \u{..} in a debug text: controls, separators other than the plain blank,
// invisible format characters, private-use and non-characters, and the common combining marks.
constexpr Range kEscaped[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0300, 0x036F},
    {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},    {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0600, 0x0605},    {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},    {0x06D6, 0x06DD},
    {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},    {0x070F, 0x070F},
    {0x0900, 0x0903},   {0x093A, 0x093C},   {0x093E, 0x094F},    {0x0951, 0x0957},
    {0x0962, 0x0963},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},    {0x0E47, 0x0E4E},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},
    {0x20D0, 0x20FF},   {0x3000, 0x3000},   {0x302A, 0x302F},    {0x3099, 0x309A},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool escaped_as_code_point(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return true;  // the non-characters at the end of every plane
  for (const Range& r : kEscaped) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

}  // namespace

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
        fmt::format("HTTP {} {}", answer.status, readable ? lossy_utf8(answer.body) : "")};
  }
  return Unavailable{fmt::format("HTTP {}", answer.status)};
}

std::string quoted_debug(std::string_view raw) {
  std::string text = is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    CodePoint cp = *code_point_at(text, pos);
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
        if (escaped_as_code_point(cp.value)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp.value));
        } else {
          out.append(text, pos, cp.length);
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
