// Minimal request parser and result formatter, until the plugin's shared-file routines replace
// them: the eight-field request line checked against the character rule, and the answer line.
#include "economy/plugin_types.hpp"

#include <charconv>

#include "economy/text.hpp"

namespace korvalen::plugin::economy {
namespace {

bool field_ok(std::string_view field) {
  if (field.empty()) return false;
  for (const char c : field) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<MissionRequest> parse_request_line(std::string_view text) {
  const auto tokens = split_white_space(text);
  if (tokens.size() != 8) return std::nullopt;
  MissionRequest request;
  request.id = tokens[0];
  request.from_city = tokens[1];
  request.to_city = tokens[2];
  if (tokens[3] != "-") {
    std::string_view rest = tokens[3];
    for (;;) {
      const auto comma = rest.find(',');
      request.cargos.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (tokens[4] != "-") request.from_company = tokens[4];
  if (tokens[5] != "-") request.to_company = tokens[5];
  std::string_view digits = tokens[6];
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint16_t distance = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), distance);
  if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size()) {
    request.distance = distance;
  }
  request.take = tokens[7] == "prendre";

  if (!field_ok(request.id) || !field_ok(request.from_city) || !field_ok(request.to_city) ||
      !field_ok(tokens[4]) || !field_ok(tokens[5])) {
    return std::nullopt;
  }
  for (const auto& cargo : request.cargos) {
    if (!field_ok(cargo)) return std::nullopt;
  }
  return request;
}

std::string format_result_line(const MissionResult& result) {
  if (const auto* ok = std::get_if<MissionSuccess>(&result)) {
    return ok->id + " ok " + ok->source + " " + ok->target + " " + ok->cargo + "\n";
  }
  const auto& refusal = std::get<MissionRefusal>(result);
  std::string message = refusal.message;
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  return refusal.id + " refused " + message + "\n";
}

}  // namespace korvalen::plugin::economy
