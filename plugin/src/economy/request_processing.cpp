// Request processing. The request is consumed whatever happens to it, and every request that was
// read gets an answer line, so the client never waits on a request the plugin dropped.
#include "economy/request_processing.hpp"

#include "economy/economy_dump.hpp"
#include "economy/offer_writer.hpp"
#include "economy/plan.hpp"
#include "lib/request_files.hpp"
#include "lib/sdk.hpp"
#include "text/white_space.hpp"

namespace korvalen::plugin::economy {
namespace {

constexpr std::string_view kVersionRefusal =
    "le plugin chargé dans le jeu n'a pas la même version que le client, relancez le jeu après "
    "l'avoir mis à jour";

std::optional<MissionResult> answer(const std::filesystem::path& folder, MissionResult result) {
  write_result(folder, result);
  return result;
}

}  // namespace

std::optional<MissionResult> process_request(const GameAccess& game, PendingGameCalls& pending,
                                             EventContext& context,
                                             const std::filesystem::path& game_folder) {
  const auto text = claim_request(game_folder);
  if (!text) return std::nullopt;

  const auto request = parse_request_line(*text);
  if (!request) {
    const auto tokens = text::split_white_space(*text);
    if (tokens.empty()) return std::nullopt;
    return answer(game_folder,
                  MissionRefusal{std::string(tokens.front()), std::string(kVersionRefusal)});
  }
  const auto refuse = [&](std::string message) {
    return answer(game_folder, MissionRefusal{request->id, std::move(message)});
  };

  auto plan = plan_offer(game, context.base, *request, true);
  if (!plan) return refuse(plan.error());

  if (plan->cargo_change) {
    // A company whose trailers the game already prepared keeps them unless they are released.
    if (const auto place = place_is_preparable(game, context.base, plan->change_company)) {
      const auto flags = read_value<std::uint32_t>(game.process, *place + 0xc4);
      if (flags && (*flags & 0x2) != 0) {
        const std::uint64_t argument = *place;
        game.process.call(context.base + (*game.addresses)[AddressName::release], {&argument, 1});
        context.released = true;
      }
    } else {
      plan = plan_offer(game, context.base, *request, false);
      if (!plan) return refuse(plan.error());
    }
  }

  const auto written = write_offer(game, context.base, *plan);
  if (plan->cargo_change) start_trailer_preparation(game, pending, context, plan->change_company);
  if (!written) return refuse(written.error());

  if (request->take) {
    // The offer was planned and written in the economy that is current during this event.
    if (auto take = take_of_written_offer(game, context.base, plan->source_company,
                                          plan->source_offer, plan->target))
      store_pending_take(pending, std::move(*take));
  }
  return answer(game_folder, MissionSuccess{request->id, plan->source, plan->target, plan->cargo});
}

void run_event_work(const GameAccess& game, PendingGameCalls& pending, std::uint32_t event,
                    std::atomic<std::uint32_t>& started, std::uint64_t base,
                    const std::optional<std::filesystem::path>& game_folder, const LogSink& log) {
  if (event == sdk::kEventStarted && started.fetch_add(1) < 3)
    dump_economy(game, base, "calais", log);

  switch (run_pending_game_calls(game, pending, base, log)) {
    case GameCallOutcome::take_failed:
      log("le jeu n'a pas pris la mission : elle reste au marché du fret");
      break;
    case GameCallOutcome::taken:
      log("mission prise par le jeu");
      break;
    case GameCallOutcome::nothing_done:
      break;
  }

  if (!game_folder) return;
  EventContext context{base, false};
  const auto result = process_request(game, pending, context, *game_folder);
  if (!result) return;
  if (const auto* refusal = std::get_if<MissionRefusal>(&*result)) {
    log("mission refusée : " + refusal->message);
  } else {
    const auto& ok = std::get<MissionSuccess>(*result);
    log("mission " + ok.cargo + " → " + ok.target + " inscrite chez " + ok.source);
  }
}

}  // namespace korvalen::plugin::economy
