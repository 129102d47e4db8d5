// Placing a mission into the game: live through the in-game plugin's request file when the
// mission's game is running with the plugin installed, else into the newest text save.
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "dispatcher/commands.hpp"
#include "dispatcher/plugin_answer.hpp"
#include "games/discovery.hpp"
#include "games/install.hpp"
#include "plugin_files/plugin_files.hpp"
#include "savegame/mission_writer.hpp"
#include "text/key.hpp"

namespace korvalen::dispatcher {
namespace {

namespace fs = std::filesystem;

constexpr auto kAnswerWait = std::chrono::seconds(3);
constexpr auto kPollPeriod = std::chrono::milliseconds(100);

bool has_live_plugin(const platform::System& system, Game game) {
  for (const games::GameInstall& install : games::find_game_installs(system)) {
    if (install.game != game) continue;
    std::error_code ec;
    // A path that cannot be examined counts as absent.
    if (fs::is_regular_file(games::plugins_dir(install.path) / "korvalen_plugin.dll", ec))
      return true;
  }
  return false;
}

plugin_files::MissionRequest request_of(const Mission& mission, bool take) {
  plugin_files::MissionRequest request;
  request.id = mission.id;
  request.from_city = text::normalise_key(mission.from_city.value_or(""));
  request.to_city = text::normalise_key(mission.to_city.value_or(""));
  for (const std::string& cargo : mission.cargos)
    request.cargos.push_back(text::normalise_key(cargo));
  request.from_company = text::normalise_key(mission.from_company.value_or(""));
  request.to_company = text::normalise_key(mission.to_company.value_or(""));
  if (mission.distance_km && *mission.distance_km < 65'536)
    request.distance = static_cast<std::uint16_t>(*mission.distance_km);
  request.take = take;
  return request;
}

DispatchError transmission_failure(std::string_view why) {
  return {"unusable", fmt::format("Impossible de transmettre la mission au jeu : {}", why)};
}

std::expected<DispatchResult, DispatchError> place_live(const Services& services,
                                                        const Mission& mission, Game game,
                                                        bool take) {
  auto documents = games::game_documents_dir(*services.system, game);
  if (!documents) return std::unexpected(to_dispatch_error(NoSave{}));
  if (!mission.from_city || !mission.to_city)
    return std::unexpected(DispatchError{
        "unusable",
        "Il faut une ville de départ et une ville d'arrivée pour placer la mission en jeu."});
  auto line = plugin_files::format_mission_line(request_of(mission, take));
  if (!line) return std::unexpected(transmission_failure("identifiant de mission invalide"));

  // An answer found after this deletion can only be the plugin's answer to this very request.
  std::error_code ignored;
  fs::remove(*documents / plugin::kResultFileName, ignored);
  if (auto written = plugin_files::write_mission_request(*documents, *line); !written)
    return std::unexpected(transmission_failure(written.error()));

  const auto start = services.clock->monotonic_now();
  while (services.clock->monotonic_now() - start < kAnswerWait) {
    if (auto answer = plugin_files::read_mission_result_file(*documents, mission.id))
      return live_answer(*answer, mission);
    services.clock->sleep(kPollPeriod);
  }
  return DispatchResult{DispatchMode::Pending, std::nullopt};
}

}  // namespace

std::expected<DispatchResult, DispatchError> place_mission(ClientState& state,
                                                           const Services& services,
                                                           std::string_view id, bool live_only,
                                                           bool take) {
  auto mission = fetch_mission(state, services, id);
  if (!mission) return std::unexpected(std::move(mission.error()));
  const Game game = mission->game.value_or(Game::Ets2);
  const bool running = state.lock()->running_game == game;
  if (running && has_live_plugin(*services.system, game))
    return place_live(services, *mission, game, take);
  if (live_only) return DispatchResult{DispatchMode::None, std::nullopt};
  auto placed =
      savegame::write_mission_to_save(games::game_documents_dir(*services.system, game), *mission);
  if (!placed) return std::unexpected(to_dispatch_error(placed.error()));
  return std::move(*placed);
}

}  // namespace korvalen::dispatcher
