// The offer writer. It re-reads both offers first: the plan was made from memory that the game
// owns, so an offer that vanished or changed class since is never written.
#include "economy/offer_writer.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace korvalen::plugin::economy {
namespace {

// Offset of the destination text stored inside the offer itself. A source whose destination
// pointer is not s + 0x28 keeps its text somewhere else, and it is refused.
constexpr std::uint32_t kTextBuffer = 0x28;
// Size of that inline buffer. A target of at most 31 characters leaves room for the zero byte that
// must follow it.
constexpr std::size_t kTextBufferSize = 32;

}  // namespace

// Checks both offers and the target first. It then writes time, cargo slots, route and
// destination, in that order. A refused write does not stop the writes after it; every refusal is
// reported as one error at the end.
std::expected<void, std::string> write_offer(const GameAccess& game, std::uint64_t base,
                                             const Plan& plan) {
  if (game.addresses == nullptr) return std::unexpected(std::string(kNoProfile));
  Process& process = game.process;
  EconomyReader reader(process, base, *game.addresses);
  const std::uint64_t s = plan.source_offer;
  const auto source = reader.offer(s);
  const auto donor = reader.offer(plan.donor_offer);
  if (!source || !donor) return std::unexpected(std::string("l'offre a disparu depuis le choix"));
  // Both checks run before anything is written. For example, a 32-character target fails size() >=
  // 32, while a 31-character one passes.
  if (source->destination_pointer != s + kTextBuffer || plan.target.size() >= kTextBufferSize) {
    return std::unexpected(std::string("la destination ne tient pas dans l'offre"));
  }

  // What a cargo change stores: pointers in the order cargo, variant, definition.
  struct Change {
    std::array<std::uint64_t, 3> objects{};
    std::uint32_t units = 0;
    std::uint32_t fill = 0;
  };
  std::optional<Change> change;
  // A new cargo has no donor offer to copy from, so its fill is the raw bits of 1.0f, a full load.
  if (plan.cargo_source == CargoSource::new_cargo) {
    change = Change{{plan.new_cargo.cargo, plan.new_cargo.variant, plan.new_cargo.definition},
                    plan.new_cargo.units,
                    std::bit_cast<std::uint32_t>(1.0f)};
  } else if (plan.donor_offer != s) {
    const auto fill = read_value<std::uint32_t>(process, plan.donor_offer + 0xd0);
    const auto units = read_value<std::uint32_t>(process, plan.donor_offer + 0xcc);
    // Units and fill must be readable or nothing is written. An unreadable cargo pointer only
    // reads as 0; it is then written as 0, and no object's count is raised for it.
    if (!fill || !units) return std::unexpected(std::string("offre source illisible"));
    change = Change{{read_value<std::uint64_t>(process, plan.donor_offer + 0x58).value_or(0),
                     read_value<std::uint64_t>(process, plan.donor_offer + 0x88).value_or(0),
                     read_value<std::uint64_t>(process, plan.donor_offer + 0x90).value_or(0)},
                    *units,
                    *fill};
  }

  bool all_written = true;
  const auto put = [&](std::uint64_t address, const auto& value) {
    // The write is on the left of && so it still runs after an earlier write has failed.
    all_written = process.write(address, &value, sizeof value) && all_written;
  };

  if (plan.time) {
    // The same time goes to both 0x48 and 0x60, and 0x4c is zeroed. The tests name these fields
    // time, second time and urgency.
    put(s + 0x48, *plan.time);
    put(s + 0x60, *plan.time);
    put(s + 0x4c, std::uint32_t{0});
  }

  if (change) {
    static constexpr std::array<std::uint32_t, 3> kSlots = {0x58, 0x88, 0x90};
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
      const std::uint64_t object = change->objects[i];
      if (object != 0) {
        const auto current = read_value<std::uint64_t>(process, s + kSlots[i]);
        // A count rises only when the slot did not already hold this object, or when the slot
        // could not be read. The object that the slot held before keeps its count. Example: a
        // source that already holds the variant leaves the variant at 1, while the donor's cargo
        // goes from 1 to 2.
        if (!current || *current != object) {
          // The offer becomes one more holder of the object.
          const auto count = read_value<std::uint32_t>(process, object + 0x8);
          if (!count) return std::unexpected(std::string("unité illisible"));
          put(object + 0x8, static_cast<std::uint32_t>(*count + 1));
        }
      }
      put(s + kSlots[i], object);
    }
    put(s + 0xcc, change->units);
    put(s + 0xd0, change->fill);
    // Every cargo change zeroes the word at 0xb0; the tests preset it to all ones to check this.
    put(s + 0xb0, std::uint64_t{0});
  }

  if (const auto* copy = std::get_if<DistanceCopy>(&plan.distance)) {
    std::array<unsigned char, 6> route{};
    // If the reference's 6-byte route cannot be read, the offer keeps its own route and no error
    // is raised.
    if (process.read(copy->reference + 0x50, route.data(), route.size())) put(s + 0x50, route);
  } else if (const auto* km = std::get_if<DistanceKm>(&plan.distance)) {
    // The km goes in the first 16-bit word, and the other two words are zeroed.
    put(s + 0x50, std::array<std::uint16_t, 3>{km->km, 0, 0});
  }

  // The array starts zero-filled, so the buffer is padded with zeros after the target. With
  // "carrefour.paris", byte 15 is 0.
  std::array<char, kTextBufferSize> text{};
  std::memcpy(text.data(), plan.target.data(), plan.target.size());
  put(s + kTextBuffer, text);
  put(s + 0x20, static_cast<std::uint32_t>(plan.target.size()));

  // Reached even after refused writes, so every write that could succeed has already been made.
  if (!all_written) return std::unexpected(std::string("écriture refusée"));
  return {};
}

}  // namespace korvalen::plugin::economy
