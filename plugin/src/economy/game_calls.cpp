// Trailer preparation and the take. Game functions are reached at base + their profile offset;
// their byte results are the low 8 bits of the returned register.
#include "economy/game_calls.hpp"

#include <algorithm>
#include <array>

#include "economy/game_memory.hpp"

namespace korvalen::plugin::economy {
namespace {

bool byte_result(std::uint64_t value) {
  return (value & 0xff) != 0;
}

std::uint64_t call(Process& process, std::uint64_t address,
                   std::initializer_list<std::uint64_t> args) {
  return process.call(address, std::span<const std::uint64_t>(args.begin(), args.size()));
}

// True while `holder`'s game array at `header` lists `wanted`.
bool array_holds(Process& process, std::uint64_t holder, std::uint32_t header,
                 std::uint64_t wanted) {
  const ObjectBytes bytes(process, holder, header, header + 0x18);
  const auto items = read_game_array(process, bytes, header);
  return items && std::find(items->begin(), items->end(), wanted) != items->end();
}

// The written offer is still on the market as it was written: its company is among the
// economy's companies, the offer among that company's offers, with the same class word and the
// destination that was written into it.
bool offer_still_written(Process& process, std::uint64_t economy, const PendingTake& take) {
  if (!array_holds(process, economy, 0x20, take.company) ||
      !array_holds(process, take.company, 0x78, take.offer)) {
    return false;
  }
  const ObjectBytes offer(process, take.offer, 0, 0x24);
  const auto class_word = offer.get<std::uint64_t>(0);
  const auto text = offer.get<std::uint64_t>(0x18);
  const auto length = offer.get<std::uint32_t>(0x20);
  if (!class_word || *class_word != take.offer_class || !text || !length) return false;
  const auto destination = read_game_text(process, *text, *length);
  return destination && *destination == take.target;
}

}  // namespace

std::optional<std::uint64_t> place_is_preparable(const GameAccess& game, std::uint64_t base,
                                                 std::uint64_t company) {
  if (game.addresses == nullptr) return std::nullopt;
  const Addresses& a = *game.addresses;
  const auto place = read_value<std::uint64_t>(game.process, company + 0x10);
  if (!place || *place == 0) return std::nullopt;
  const auto table = read_value<std::uint64_t>(game.process, *place);
  if (!table || *table != base + a[AddressName::place_table]) return std::nullopt;
  std::array<std::uint64_t, 5> slots{};  // +0x1a0, +0x1a8, +0x1b0, (+0x1b8 unused), +0x1c0
  if (!game.process.read(base + a[AddressName::place_table] + 0x1a0, slots.data(), sizeof slots)) {
    return std::nullopt;
  }
  if (slots[0] != base + a[AddressName::prepare] || slots[1] != base + a[AddressName::is_ready] ||
      slots[2] != base + a[AddressName::finish] || slots[4] != base + a[AddressName::release]) {
    return std::nullopt;
  }
  return *place;
}

std::optional<std::uint64_t> current_economy(const GameAccess& game, std::uint64_t base) {
  if (game.addresses == nullptr) return std::nullopt;
  const auto economy =
      read_value<std::uint64_t>(game.process, base + (*game.addresses)[AddressName::economy]);
  if (!economy || *economy == 0) return std::nullopt;
  return *economy;
}

void start_trailer_preparation(const GameAccess& game, PendingGameCalls& pending,
                               EventContext& context, std::uint64_t company) {
  const bool released = context.released;
  context.released = false;
  if (!released) return;
  const auto place = place_is_preparable(game, context.base, company);
  if (!place) return;
  call(game.process, context.base + (*game.addresses)[AddressName::prepare], {*place, 0});
  // Kept only with the economy it belongs to, so that later events can tell it is still valid.
  const auto economy = current_economy(game, context.base);
  if (!economy) return;
  const std::lock_guard lock(pending.preparations_lock);
  pending.preparations.push_back({*place, *economy, kPreparationTries});
}

void store_pending_take(PendingGameCalls& pending, PendingTake take) {
  const std::lock_guard lock(pending.take_lock);
  pending.take = std::move(take);
}

std::optional<PendingTake> take_of_written_offer(const GameAccess& game, std::uint64_t base,
                                                 std::uint64_t company, std::uint64_t offer,
                                                 std::string target) {
  const auto economy = current_economy(game, base);
  const auto offer_class = read_value<std::uint64_t>(game.process, offer);
  if (!economy || !offer_class) return std::nullopt;
  return PendingTake{company, offer, *economy, *offer_class, std::move(target)};
}

GameCallOutcome run_pending_game_calls(const GameAccess& game, PendingGameCalls& pending,
                                       std::uint64_t base, const LogSink& log) {
  if (game.addresses == nullptr) return GameCallOutcome::nothing_done;
  const Addresses& a = *game.addresses;
  Process& process = game.process;
  const std::lock_guard preparations(pending.preparations_lock);
  // Read once: everything below runs on the game's thread, between two of its frames.
  const auto economy = current_economy(game, base);

  std::erase_if(pending.preparations, [&](PendingPreparation& entry) {
    if (entry.economy != economy) {
      log("préparation des remorques abandonnée : une autre partie a été chargée");
      return true;
    }
    call(process, base + a[AddressName::prepare], {entry.place, 0});
    if (byte_result(call(process, base + a[AddressName::is_ready], {entry.place}))) {
      call(process, base + a[AddressName::finish], {entry.place});
      return true;
    }
    return --entry.tries == 0;
  });
  if (!pending.preparations.empty()) return GameCallOutcome::nothing_done;

  std::optional<PendingTake> take;
  {
    const std::lock_guard lock(pending.take_lock);
    take.swap(pending.take);
  }
  if (!take) return GameCallOutcome::nothing_done;

  if (!economy) return GameCallOutcome::nothing_done;
  if (take->economy != *economy) {
    log("mission non prise : une autre partie a été chargée depuis la demande");
    return GameCallOutcome::nothing_done;
  }
  if (!offer_still_written(process, *economy, *take)) {
    log("mission non prise : l'offre a été prise ou remplacée au marché du fret depuis la demande");
    return GameCallOutcome::nothing_done;
  }

  // Never call into code whose first bytes differ from the build the profile was made for.
  TakeStart debut{};
  if (!process.read(base + a[AddressName::take], debut.data(), debut.size()) ||
      game.take_start == nullptr || !game.take_start->has_value() || **game.take_start != debut) {
    return GameCallOutcome::take_failed;
  }
  const std::uint64_t callback_cell = base + a[AddressName::take_callback];
  const std::uint64_t result = call(
      process, base + a[AddressName::take],
      {*economy, take->company, take->offer, reinterpret_cast<std::uint64_t>(&callback_cell), 0});
  return byte_result(result) ? GameCallOutcome::taken : GameCallOutcome::take_failed;
}

}  // namespace korvalen::plugin::economy
