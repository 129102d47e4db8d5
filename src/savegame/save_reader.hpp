// Reading the player's newest text save: finding it among the profiles, checking that it is a
// text save, cutting it into lines and units, and the two field operations that keep every other
// byte of the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dispatcher/mission.hpp"

namespace korvalen::savegame {

using dispatcher::SaveError;

struct CompanyEntry {
  std::string company;
  std::string city;
  std::vector<std::string> offers;
};

struct UnitLines {
  std::size_t open = 0;   // index of the line that opens the unit
  std::size_t close = 0;  // index of the line that closes it
};

struct SaveIndex {
  std::vector<std::string> lines;
  std::vector<CompanyEntry> companies;
  std::unordered_map<std::string, UnitLines> offer_units;
  std::optional<std::uint64_t> game_time;
};

// Trims Unicode white space at both ends, or at the start only.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
bool valid_utf8(std::string_view text);

// The newest game.sii under `profiles` then `steam_profiles` of the game's Documents folder
// (none given: no save).
std::expected<std::filesystem::path, SaveError> find_newest_save(
    const std::optional<std::filesystem::path>& game_documents);

std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii);
// The same on a text already in memory (the file's bytes).
std::expected<SaveIndex, SaveError> index_save_text(std::string_view bytes);

std::optional<std::string> unit_field(const SaveIndex& index, const std::string& unit,
                                      std::string_view field);
// Rewrites the field's line in memory; the error is the French message to show.
std::expected<void, std::string> set_unit_field(SaveIndex& index, const std::string& unit,
                                                std::string_view field, std::string_view value);

std::string save_display_name(const std::filesystem::path& game_sii);

// Reads an unsigned decimal number: digits only, one leading "+" allowed, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace korvalen::savegame
