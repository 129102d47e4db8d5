// Game-version profiles: the JSON record naming a game build and giving the thirteen positions
// in it, its reading and its pretty writing, and the profile compiled into the plugin.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "profile/addresses.hpp"

namespace korvalen::plugin::profile {

struct Exe {
  std::uint32_t timestamp = 0;
  std::uint32_t size = 0;
  bool operator==(const Exe&) const = default;
};

struct Signature {
  std::string kind;  // "reference": the match's RIP-relative operand; anything else: the match
  std::string pattern;
  bool operator==(const Signature&) const = default;
};

struct Profile {
  std::string jeu;
  std::string version;
  std::optional<Exe> exe;
  std::map<std::string, std::string> adresses;  // byte order of the names, as written
  std::string take_debut;
  std::map<std::string, Signature> signatures;
  bool operator==(const Profile&) const = default;
};

// Reads a profile from JSON text; the error is the JSON reader's message.
std::expected<Profile, std::string> parse_profile(std::string_view text);

// Pretty JSON: two-blank indentation, line feeds, keys in the profile's order.
std::string write_profile(const Profile& profile);

// The thirteen positions, or none when a name is missing or a value is not a hexadecimal offset.
std::optional<Addresses> parse_addresses(const Profile& profile);

// One offset text: trimmed, an optional lower-case "0x", an optional "+", 1 to 16 hex digits.
std::optional<std::uint64_t> parse_offset(std::string_view text);

// Exactly sixteen hexadecimal bytes separated by white space, or none.
std::optional<TakeStart> parse_take_start(std::string_view text);

// The compiled-in profile text (ETS2 1.61.1.1), lines ended by CR LF.
std::string_view compiled_in_profile_text();

}  // namespace korvalen::plugin::profile
