// Settings reading and the refusal of a waiting request; see request_files.hpp.
#include "lib/request_files.hpp"

#include <system_error>

#include "lib/files.hpp"
#include "text/white_space.hpp"

namespace korvalen::plugin {

bool truckersmp_allowed(const std::filesystem::path& game_folder) {
  auto text = read_utf8_file(game_folder / kSettingsFileName);
  return text && settings_allow_truckersmp(*text);
}

std::optional<MissionRefusal> refuse_pending_request(const std::filesystem::path& game_folder,
                                                     std::string_view message) {
  auto request = game_folder / kRequestFileName;
  auto text = read_utf8_file(request);
  if (!text) return std::nullopt;
  std::error_code ignored;
  std::filesystem::remove(request, ignored);
  auto tokens = text::split_white_space(*text);
  if (tokens.empty()) return std::nullopt;
  MissionRefusal refusal{std::string(tokens.front()), std::string(message)};
  (void)write_text_file(game_folder / kResultFileName, format_result_line(refusal));
  return refusal;
}

}  // namespace korvalen::plugin
