// The client's request writer, result reader and settings writer; see plugin_files.hpp.
#include "plugin_files/plugin_files.hpp"

#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/replace_written.hpp"
#include "plugin/src/lib/files.hpp"
#include "text/utf8.hpp"

namespace korvalen::plugin_files {

std::optional<std::string> format_mission_line(const MissionRequest& request) {
  return plugin::format_request_line(request);
}

std::optional<ResultAnswer> parse_mission_result(std::string_view text,
                                                 std::string_view mission_id) {
  auto result = plugin::parse_result_line(text);
  if (!result) return std::nullopt;
  if (const auto* ok = std::get_if<plugin::MissionSuccess>(&*result)) {
    if (ok->id != mission_id) return std::nullopt;
    return ResultPlaced{ok->source, ok->target, ok->cargo};
  }
  const auto& refusal = std::get<plugin::MissionRefusal>(*result);
  if (refusal.id != mission_id) return std::nullopt;
  return ResultRefused{"Le jeu n'a pas pu inscrire la mission : " + refusal.message + "."};
}

std::expected<void, std::string> write_mission_request(const std::filesystem::path& documents,
                                                       std::string_view line) {
  // Two placings may run at once on the task runner: each writes its own temporary file, so one
  // never moves the other's half-written bytes into place.
  static std::atomic<unsigned> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto tmp =
      documents / fmt::format("{}.{}-{}.tmp", plugin::kRequestFileName, stamp, serial++);
  return platform::replace_with_written(documents / plugin::kRequestFileName, line, tmp);
}

std::optional<ResultAnswer> read_mission_result_file(const std::filesystem::path& game_dir,
                                                     std::string_view mission_id) {
  // Read through the platform's file reading, which on Windows lets others rename over the file
  // meanwhile: the plugin moves each new answer over this one and must not find it held.
  auto text = platform::read_file(game_dir / plugin::kResultFileName, plugin::kMostSharedFileBytes);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return parse_mission_result(*text, mission_id);
}

std::expected<void, std::string> write_settings_file(const std::filesystem::path& folder,
                                                     bool protection_on) {
  if (auto made = platform::make_folders(folder); !made)
    return std::unexpected(made.error().message());
  return platform::write_file(folder / plugin::kSettingsFileName,
                              plugin::settings_line(protection_on));
}

}  // namespace korvalen::plugin_files
