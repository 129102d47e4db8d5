// The client's side of the files shared with the in-game plugin: the request line it writes,
// the result line it reads back and the settings file it keeps current. The line formats
// themselves live with the plugin (plugin/src/lib/mission_files) so both sides share one code.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plugin/src/lib/mission_files.hpp"

namespace korvalen::plugin_files {

using plugin::MissionRequest;

// The request line for `korvalen-mission.txt`, none when a field cannot be written.
std::optional<std::string> format_mission_line(const MissionRequest& request);

// The plugin placed the mission: the offer it rewrote.
struct ResultPlaced {
  std::string source;
  std::string target;
  std::string cargo;
  bool operator==(const ResultPlaced&) const = default;
};

// The plugin refused: the message is already the sentence shown to the user.
struct ResultRefused {
  std::string message;
  bool operator==(const ResultRefused&) const = default;
};

using ResultAnswer = std::variant<ResultPlaced, ResultRefused>;

// The answer that the result text holds for the mission `mission_id`; none when the text is
// not one valid line or answers another mission.
std::optional<ResultAnswer> parse_mission_result(std::string_view text,
                                                 std::string_view mission_id);

// Writes the request line as `korvalen-mission.txt` in the game's Documents folder (never
// created here). The plugin may read and delete that file at any game event, so the line is
// written under a temporary name in the same folder and then moved over the request file: the
// plugin sees either the previous file or the whole new line, never an empty or half-written
// one. The error is the system's text.
std::expected<void, std::string> write_mission_request(const std::filesystem::path& documents,
                                                       std::string_view line);

// Reads `korvalen-mission-result.txt` in the game's Documents folder once (never deleting it)
// and gives its answer for `mission_id`; none when the file is missing, unreadable or not UTF-8.
std::optional<ResultAnswer> read_mission_result_file(const std::filesystem::path& game_dir,
                                                     std::string_view mission_id);

// Creates the folder with its parents and writes `korvalen-reglages.txt` with the protection
// choice (true = protection on). The error is the system's text.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& folder,
                                                     bool protection_on);

}  // namespace korvalen::plugin_files
