// Views of the game's memory shared by the planner, the writer and the dump: an object's fields
// read as one span, the game's arrays and texts, and the base-38 identifiers ("tokens").
//
// Every checked read is a system call, and a plan reads tens of thousands of objects inside one
// game frame, so an object is read once over the span of the fields used. When that span cannot
// be read the fields fall back to reads of their own, so a partly readable object behaves exactly
// as if it had been read field by field.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/process.hpp"

namespace korvalen::plugin::economy {

inline constexpr std::uint64_t kArrayCap = 100'000;
inline constexpr std::uint32_t kTextCap = 256;

class ObjectBytes {
 public:
  static constexpr std::uint32_t kMaxSpan = 0x100;

  ObjectBytes() = default;
  // Reads [object + begin, object + end) at once, or only remembers the object when `one_read` is
  // false (then every field is read on its own).
  ObjectBytes(Process& process, std::uint64_t object, std::uint32_t begin, std::uint32_t end,
              bool one_read = true);

  std::uint64_t object() const { return object_; }

  template <typename T>
  std::optional<T> get(std::uint32_t offset) const {
    T value{};
    if (!get_bytes(offset, &value, sizeof(T))) return std::nullopt;
    return value;
  }

  // True when [address, address + size) lies inside the span that was read, and copies it.
  bool copy_if_loaded(std::uint64_t address, void* out, std::size_t size) const;

 private:
  bool get_bytes(std::uint32_t offset, void* out, std::size_t size) const;

  Process* process_ = nullptr;
  std::uint64_t object_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  bool loaded_ = false;
  std::array<unsigned char, kMaxSpan> bytes_{};
};

// A game array whose header (data pointer at h + 8, count at h + 0x10) lies in `holder`: the
// non-null elements, an empty list for a count of 0, nothing when unreadable or above the cap.
std::optional<std::vector<std::uint64_t>> read_game_array(Process& process,
                                                          const ObjectBytes& holder,
                                                          std::uint32_t header);

// A game text of `length` bytes at `pointer` (at most 256 are read), decoded lossily. When the
// text lies inside `holder`'s span it is taken from there without another read.
std::optional<std::string> read_game_text(Process& process, std::uint64_t pointer,
                                          std::uint32_t length,
                                          const ObjectBytes* holder = nullptr);

// A 64-bit game identifier as text: one character per base-38 digit, least significant first.
std::string decode_token(std::uint64_t value);

}  // namespace korvalen::plugin::economy
