// Fetching one mission again from the tracker server, and the page's question whether the
// in-game plugin has answered a placing that is still pending.
#include "dispatcher/commands.hpp"
#include "dispatcher/mission_json.hpp"
#include "dispatcher/plugin_answer.hpp"
#include "games/discovery.hpp"
#include "json/reader.hpp"
#include "plugin_files/plugin_files.hpp"
#include "server/request.hpp"

namespace korvalen::dispatcher {
namespace {

DispatchError gone() {
  return {"gone", "Cette mission n'est plus en cours."};
}

DispatchError api_error(const server::ApiError& error) {
  return {"api", server::user_text(error, "Refusé par le serveur : ")};
}

}  // namespace

std::expected<Mission, DispatchError> fetch_mission(ClientState& state, const Services& services,
                                                    std::string_view id) {
  std::string token;
  {
    auto locked = state.lock();
    if (!locked->persisted.account) return std::unexpected(gone());
    token = locked->persisted.account->token;
  }
  auto body = server::request(server::tracker_of(services), "GET", "/api/client/dispatches", token,
                              std::nullopt, server::BodyUse::Json);
  if (!body) return std::unexpected(api_error(body.error().error));
  auto value = server::read_json_answer(*body);
  if (!value) return std::unexpected(api_error(value.error()));
  auto missions = read_dispatcher(*value);
  if (!missions) return std::unexpected(api_error(server::unreadable_answer(missions.error())));
  for (Mission& mission : *missions)
    if (mission.id == id) return std::move(mission);
  return std::unexpected(gone());
}

std::expected<DispatchResult, DispatchError> dispatch_reply(ClientState& state,
                                                            const Services& services,
                                                            std::string_view id) {
  auto mission = fetch_mission(state, services, id);
  if (!mission) return std::unexpected(std::move(mission.error()));
  auto documents = games::game_documents_dir(*services.system, mission->game.value_or(Game::Ets2));
  if (!documents) return DispatchResult{DispatchMode::Pending, std::nullopt};
  auto answer = plugin_files::read_mission_result_file(*documents, mission->id);
  if (!answer) return DispatchResult{DispatchMode::Pending, std::nullopt};
  return live_answer(*answer, *mission);
}

}  // namespace korvalen::dispatcher
