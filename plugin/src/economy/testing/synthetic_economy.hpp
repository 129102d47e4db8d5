// A synthetic game economy laid out in real memory at the game's offsets: a small image holding
// the economy global and the class tables, and companies, places, definitions, cargo objects,
// trailers and offers in an arena. Pages can be made unreadable so that pointers into them fail
// their checked reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "economy/game_access.hpp"

namespace korvalen::plugin::economy::test_support {

// One mapping; `allocate` hands out zeroed, 16-byte aligned blocks, `unreadable` an address in a
// page that can neither be read nor written.
class Arena {
 public:
  static constexpr std::size_t kPage = 4096;

  explicit Arena(std::size_t bytes);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::uint64_t allocate(std::size_t bytes);
  std::uint64_t unreadable();
  // Makes the page holding `address` unreadable (holes of the fuzz target).
  void protect_page(std::uint64_t address);
  // Makes the page holding `address` readable but not writable.
  void read_only_page(std::uint64_t address);

  std::uint64_t begin() const { return reinterpret_cast<std::uint64_t>(memory_); }
  std::size_t size() const { return size_; }

 private:
  unsigned char* memory_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::uint64_t hole_ = 0;
};

template <typename T>
void put(std::uint64_t address, const T& value) {
  std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
}

template <typename T>
T get(std::uint64_t address) {
  T value{};
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
  return value;
}

// The game's 64-bit identifier of a text of digits, lower-case letters and "_".
std::uint64_t encode_token(std::string_view text);

struct TrailerPair {
  std::uint64_t variant = 0;
  std::uint64_t definition = 0;
};

class SyntheticEconomy {
 public:
  explicit SyntheticEconomy(std::size_t arena_bytes = 8 << 20, std::size_t max_companies = 64);

  Arena arena;
  std::uint64_t base = 0;
  Addresses addresses;
  TakeStart take_start{};
  std::uint64_t economy = 0;

  std::uint64_t table(std::uint64_t offset) const { return base + offset; }

  // A company with its place; `offer_capacity` offers can be added.
  std::uint64_t company(std::string_view name, std::string_view city, std::uint64_t definition = 0,
                        std::size_t offer_capacity = 16);
  std::uint64_t place_of(std::uint64_t company) const { return get<std::uint64_t>(company + 0x10); }
  // An offer of `company`; a destination of more than 31 bytes is stored outside the offer.
  std::uint64_t offer(std::uint64_t company, std::string_view destination, std::uint64_t cargo = 0);
  std::uint64_t cargo(std::string_view name, float unit_volume = 1.0f, float unit_mass = 100.0f,
                      std::vector<TrailerPair> trailers = {});
  std::uint64_t variant();
  std::uint64_t trailer_definition(float max_mass, float own_mass, float volume);
  std::uint64_t definition(const std::vector<std::uint64_t>& cargos,
                           const std::vector<std::uint64_t>& accepted);
  std::uint64_t text(std::string_view bytes);

  // Adds a raw pointer to the economy's company array (for unreadable or foreign objects).
  void add_company_pointer(std::uint64_t pointer);
  // Adds a raw pointer to a company's offer array.
  void add_offer_pointer(std::uint64_t company, std::uint64_t pointer);

 private:
  std::uint64_t companies_data_ = 0;
  std::size_t max_companies_ = 0;
};

// Offsets of the fields the tests set and check.
namespace field {
inline constexpr std::uint32_t offer_text = 0x18, offer_length = 0x20, offer_buffer = 0x28,
                               offer_time = 0x48, offer_urgency = 0x4c, offer_route = 0x50,
                               offer_cargo = 0x58, offer_time2 = 0x60, offer_variant = 0x88,
                               offer_definition = 0x90, offer_prepared = 0x98, offer_b0 = 0xb0,
                               offer_units = 0xcc, offer_fill = 0xd0, reference_count = 0x8,
                               place_flags = 0xc4;
}  // namespace field

}  // namespace korvalen::plugin::economy::test_support
