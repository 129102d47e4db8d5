// Formats and readers of the request, result and settings lines; see mission_files.hpp.
#include "lib/mission_files.hpp"

#include <charconv>

#include "text/white_space.hpp"

namespace korvalen::plugin {

bool is_acceptable_field(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> format_request_line(const MissionRequest& r) {
  std::string distance = r.distance ? std::to_string(*r.distance) : "-";
  std::string from_company = r.from_company.empty() ? "-" : r.from_company;
  std::string to_company = r.to_company.empty() ? "-" : r.to_company;
  std::string cargos;
  for (const auto& cargo : r.cargos) {
    if (!cargos.empty() || &cargo != &r.cargos.front()) cargos += ',';
    cargos += cargo;
  }
  if (r.cargos.empty()) cargos = "-";
  for (std::string_view field :
       {std::string_view(r.id), std::string_view(r.from_city), std::string_view(r.to_city),
        std::string_view(from_company), std::string_view(to_company)}) {
    if (!is_acceptable_field(field)) return std::nullopt;
  }
  for (const auto& cargo : r.cargos) {
    if (!is_acceptable_field(cargo)) return std::nullopt;
  }
  return r.id + ' ' + r.from_city + ' ' + r.to_city + ' ' + cargos + ' ' + from_company + ' ' +
         to_company + ' ' + distance + ' ' + (r.take ? "prendre" : "-") + '\n';
}

namespace {

std::optional<std::uint16_t> parse_distance(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<MissionRequest> parse_request_line(std::string_view text) {
  auto tokens = text::split_white_space(text);
  if (tokens.size() != 8) return std::nullopt;
  auto company = [](std::string_view t) { return t == "-" ? std::string() : std::string(t); };
  MissionRequest r;
  r.id = tokens[0];
  r.from_city = tokens[1];
  r.to_city = tokens[2];
  if (tokens[3] != "-") {
    std::string_view rest = tokens[3];
    for (;;) {
      auto comma = rest.find(',');
      r.cargos.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  r.from_company = company(tokens[4]);
  r.to_company = company(tokens[5]);
  r.distance = parse_distance(tokens[6]);
  r.take = tokens[7] == "prendre";
  if (!format_request_line(r)) return std::nullopt;
  return r;
}

std::string format_result_line(const MissionResult& result) {
  if (const auto* ok = std::get_if<MissionSuccess>(&result)) {
    return ok->id + " ok " + ok->source + ' ' + ok->target + ' ' + ok->cargo + '\n';
  }
  const auto& refusal = std::get<MissionRefusal>(result);
  std::string message = refusal.message;
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  return refusal.id + " refused " + message + '\n';
}

std::optional<MissionResult> parse_result_line(std::string_view text) {
  text = text::trim_white_space(text);
  auto first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::string id(text.substr(0, first));
  std::string_view after = text.substr(first + 1);
  auto second = after.find(' ');
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view kind = after.substr(0, second);
  std::string_view rest = after.substr(second + 1);
  if (kind == "refused") return MissionRefusal{id, std::string(rest)};
  if (kind != "ok") return std::nullopt;
  std::vector<std::string> pieces;
  for (;;) {
    auto blank = rest.find(' ');
    pieces.emplace_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  if (pieces.size() != 3) return std::nullopt;
  return MissionSuccess{id, pieces[0], pieces[1], pieces[2]};
}

std::string settings_line(bool protection_on) {
  return protection_on ? "truckersmp proteger\n" : "truckersmp autoriser\n";
}

bool settings_allow_truckersmp(std::string_view text) {
  for (;;) {
    auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (text::trim_white_space(line) == "truckersmp autoriser") return true;
    if (feed == std::string_view::npos) return false;
    text.remove_prefix(feed + 1);
  }
}

}  // namespace korvalen::plugin
