// The thirteen locations in the game executable that everything the plugin does in the game rests
// on, as offsets from the executable's load address, with what each of them is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalen::plugin::profile {

enum class AddressKind {
  Global,          // a global variable
  ClassTable,      // a class's table of methods
  CallbackObject,  // a read-only callback object
  Method,          // a method read from the place class table
  Function,        // a function
};

enum class AddressName : std::size_t {
  economy,
  economy_table,
  offer_table,
  cargo_table,
  variant_table,
  definition_table,
  place_table,
  take_callback,
  prepare,
  is_ready,
  finish,
  release,
  take,
};

inline constexpr std::size_t kAddressCount = 13;

struct AddressInfo {
  AddressName name;
  std::string_view text;
  AddressKind kind;
  std::uint64_t table_slot;  // for the four methods: where place_table holds them
};

// In the order the plugin checks and searches them.
inline constexpr std::array<AddressInfo, kAddressCount> kAddressTable = {{
    {AddressName::economy, "economy", AddressKind::Global, 0},
    {AddressName::economy_table, "economy_table", AddressKind::ClassTable, 0},
    {AddressName::offer_table, "offer_table", AddressKind::ClassTable, 0},
    {AddressName::cargo_table, "cargo_table", AddressKind::ClassTable, 0},
    {AddressName::variant_table, "variant_table", AddressKind::ClassTable, 0},
    {AddressName::definition_table, "definition_table", AddressKind::ClassTable, 0},
    {AddressName::place_table, "place_table", AddressKind::ClassTable, 0},
    {AddressName::take_callback, "take_callback", AddressKind::CallbackObject, 0},
    {AddressName::prepare, "prepare", AddressKind::Method, 0x1a0},
    {AddressName::is_ready, "is_ready", AddressKind::Method, 0x1a8},
    {AddressName::finish, "finish", AddressKind::Method, 0x1b0},
    {AddressName::release, "release", AddressKind::Method, 0x1c0},
    {AddressName::take, "take", AddressKind::Function, 0},
}};

// The resolved record: each offset from the executable's load address.
struct Addresses {
  std::array<std::uint64_t, kAddressCount> offsets{};

  std::uint64_t& operator[](AddressName name) { return offsets[static_cast<std::size_t>(name)]; }
  std::uint64_t operator[](AddressName name) const {
    return offsets[static_cast<std::size_t>(name)];
  }
  bool operator==(const Addresses&) const = default;
};

// The first bytes that the take function must start with.
using TakeStart = std::array<std::uint8_t, 16>;

}  // namespace korvalen::plugin::profile
