// The three small text files that the client and the in-game plugin exchange in the game's
// Documents folder: the request line, the result line and the settings line. Both sides compile
// this file, so the request formatter the client writes with is the very one the plugin
// validates with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvalen::plugin {

inline constexpr std::string_view kSettingsFileName = "korvalen-reglages.txt";
inline constexpr std::string_view kRequestFileName = "korvalen-mission.txt";
inline constexpr std::string_view kResultFileName = "korvalen-mission-result.txt";

struct MissionRequest {
  std::string id;
  std::string from_city;
  std::string from_company;  // empty = any company
  std::string to_city;
  std::string to_company;  // empty = any company
  std::vector<std::string> cargos;
  std::optional<std::uint16_t> distance;
  bool take = false;
};

struct MissionSuccess {
  std::string id;
  std::string source;
  std::string target;
  std::string cargo;
  bool operator==(const MissionSuccess&) const = default;
};

struct MissionRefusal {
  std::string id;
  std::string message;
  bool operator==(const MissionRefusal&) const = default;
};

using MissionResult = std::variant<MissionSuccess, MissionRefusal>;

// A field may hold only ASCII letters, digits, '.', '_' and '-', and is never empty.
bool is_acceptable_field(std::string_view field);

// The request line "{id} {fromCity} {toCity} {cargos} {fromCompany} {toCompany} {distance}
// {take}\n", or none when a field breaks the character rule.
std::optional<std::string> format_request_line(const MissionRequest& request);

// The plugin's reading of the request file's text; none when it is not exactly one valid line.
std::optional<MissionRequest> parse_request_line(std::string_view text);

// "{id} ok {source} {target} {cargo}\n" or "{id} refused {message}\n" (line feeds become blanks).
std::string format_result_line(const MissionResult& result);

// The client's reading of the result file's text: the answer it holds, whatever mission it is
// for (the caller compares the identifier). None for anything that is not one valid line.
std::optional<MissionResult> parse_result_line(std::string_view text);

// The settings file's one line for the protection choice (true = protection on).
std::string settings_line(bool protection_on);

// True when a line of the settings text, trimmed, reads exactly "truckersmp autoriser".
bool settings_allow_truckersmp(std::string_view text);

}  // namespace korvalen::plugin
