// Test helper: PE images built in this process's memory, laid out like a loaded executable
// (headers, sections with their flags), and a game-like image whose thirteen positions are
// real: class tables pointing into code, the place table's method slots, a read-only callback
// object, and the compiled-in profile's reference instructions planted in the code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile/addresses.hpp"
#include "profile/profile.hpp"

namespace korvalen::plugin::test_support {

struct SectionSpec {
  std::string name;
  std::uint32_t offset = 0;  // virtual address
  std::uint32_t size = 0;    // virtual size
  bool executable = false;
  bool writable = false;
  std::uint32_t raw_size = 0;
};

class SyntheticImage {
 public:
  SyntheticImage(std::uint32_t size, std::uint32_t time_stamp, std::vector<SectionSpec> sections);

  std::uint64_t base() const { return reinterpret_cast<std::uint64_t>(bytes_.data()); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint8_t* at(std::uint64_t offset) { return bytes_.data() + offset; }
  std::uint8_t* at_ptr(std::uint64_t offset) { return at(offset); }
  const std::vector<SectionSpec>& sections() const { return sections_; }

  void put(std::uint64_t offset, std::span<const std::uint8_t> data);
  void put_u64(std::uint64_t offset, std::uint64_t value);
  // A pointer (load address + target) as the loader would have relocated it.
  void put_pointer(std::uint64_t offset, std::uint64_t target) { put_u64(offset, base() + target); }
  // Writes the pattern's bytes at `offset` (wildcards as zero); when `rip_target` is given, the
  // disp32 at bytes 3-6 makes the leading 7-byte instruction designate that offset.
  void plant(std::uint64_t offset, std::string_view pattern,
             std::optional<std::uint64_t> rip_target = std::nullopt);

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<SectionSpec> sections_;
};

// The sections of a game-like image: .text (executable), .rdata (read-only), .data (writable).
struct GameLayout {
  std::uint32_t text = 0x1000, text_size = 0;
  std::uint32_t rdata = 0, data = 0, size = 0;
};

struct GameImage {
  SyntheticImage image;
  GameLayout layout;
  profile::Addresses addresses;
  profile::TakeStart take_start;
};

// A game-like image whose code section holds `code` (repeated to `text_size` bytes, or int3
// when empty), with every compiled-in signature planted exactly once.
GameImage make_game_image(std::uint32_t text_size, std::uint32_t time_stamp,
                          std::span<const std::uint8_t> code = {});

// The compiled-in profile with its identity and positions replaced by the image's own.
profile::Profile profile_for(const GameImage& game, std::string version = "test");

}  // namespace korvalen::plugin::test_support
