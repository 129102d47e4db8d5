// The game functions the plugin calls: trailer preparation of a company whose cargo changed
// (kept going over later events until ready or expired) and the take of a written offer.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "economy/game_access.hpp"

namespace korvalen::plugin::economy {

inline constexpr std::uint32_t kPreparationTries = 600;

// Each pending entry keeps the economy object that its request was planned in. Loading a save
// replaces the economy and frees the objects of the old one, so an entry whose economy is no
// longer the game's current one is dropped before any call.
struct PendingPreparation {
  std::uint64_t place = 0;
  std::uint64_t economy = 0;
  std::uint32_t tries = kPreparationTries;
};

// The take is carried out up to minutes after the offer was written, while the player or the
// market may have taken or replaced that offer: besides the economy, it keeps what the offer was
// when written (its class word and its new destination), checked again right before the call.
struct PendingTake {
  std::uint64_t company = 0;
  std::uint64_t offer = 0;
  std::uint64_t economy = 0;
  std::uint64_t offer_class = 0;
  std::string target;
};

// Work carried over from one handled event to the next; one instance per loaded plugin. The
// preparations lock may be held while the take lock is taken, never the other way round.
struct PendingGameCalls {
  std::mutex preparations_lock;
  std::vector<PendingPreparation> preparations;
  std::mutex take_lock;
  std::optional<PendingTake> take;
};

// Per handled event: the game executable's load address, and whether this event released a
// company's prepared trailers.
struct EventContext {
  std::uint64_t base = 0;
  bool released = false;
};

enum class GameCallOutcome { nothing_done, take_failed, taken };

// The company's place when it has the place class and the four expected method slots.
std::optional<std::uint64_t> place_is_preparable(const GameAccess& game, std::uint64_t base,
                                                 std::uint64_t company);

// The economy pointer at base + `economy`; none when unreadable or null.
std::optional<std::uint64_t> current_economy(const GameAccess& game, std::uint64_t base);

void start_trailer_preparation(const GameAccess& game, PendingGameCalls& pending,
                               EventContext& context, std::uint64_t company);

void store_pending_take(PendingGameCalls& pending, PendingTake take);

// The take of the offer just written to `target` in the current economy; none when the economy
// or the offer's class word cannot be read.
std::optional<PendingTake> take_of_written_offer(const GameAccess& game, std::uint64_t base,
                                                 std::uint64_t company, std::uint64_t offer,
                                                 std::string target);

// Entries dropped because the economy changed, and a take whose offer is no longer the one that
// was written, are logged through `log`.
GameCallOutcome run_pending_game_calls(const GameAccess& game, PendingGameCalls& pending,
                                       std::uint64_t base, const LogSink& log);

}  // namespace korvalen::plugin::economy
