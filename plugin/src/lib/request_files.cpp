// Settings reading, the request claim, the answer's write and the refusal of a waiting request;
// see request_files.hpp.
#include "lib/request_files.hpp"

#include <system_error>

#include "lib/files.hpp"
#include "text/white_space.hpp"

namespace korvalen::plugin {

namespace fs = std::filesystem;

bool truckersmp_allowed(const fs::path& game_folder) {
  auto text = read_utf8_file(game_folder / kSettingsFileName, kMostSharedFileBytes);
  return text && settings_allow_truckersmp(*text);
}

std::optional<std::string> claim_request(const fs::path& game_folder) {
  finish_result(game_folder);
  const auto claimed = game_folder / kClaimedRequestFileName;
  std::error_code error;
  fs::rename(game_folder / kRequestFileName, claimed, error);
  if (error) return std::nullopt;
  auto text = read_utf8_file(claimed, kMostSharedFileBytes);
  fs::remove(claimed, error);
  return text;
}

void write_result(const fs::path& game_folder, const MissionResult& result) {
  const auto pending = game_folder / kPendingResultFileName;
  if (!write_text_file(pending, format_result_line(result))) {
    std::error_code ignored;
    fs::remove(pending, ignored);
    return;
  }
  std::error_code ignored;
  fs::rename(pending, game_folder / kResultFileName, ignored);
}

void finish_result(const fs::path& game_folder) {
  const auto pending = game_folder / kPendingResultFileName;
  std::error_code error;
  if (!fs::exists(pending, error)) return;
  const auto text = read_utf8_file(pending, kMostSharedFileBytes);
  // Every answer line ends with its line feed, written last; a leftover without one was cut
  // short.
  if (!text || !text->ends_with('\n')) {
    fs::remove(pending, error);
    return;
  }
  fs::rename(pending, game_folder / kResultFileName, error);
}

std::optional<MissionRefusal> refuse_pending_request(const fs::path& game_folder,
                                                     std::string_view message) {
  const auto text = claim_request(game_folder);
  if (!text) return std::nullopt;
  const auto tokens = text::split_white_space(*text);
  if (tokens.empty()) return std::nullopt;
  MissionRefusal refusal{std::string(tokens.front()), std::string(message)};
  write_result(game_folder, refusal);
  return refusal;
}

}  // namespace korvalen::plugin
