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
#include <utility>
#include <vector>

#include "client_state/missions.hpp"
#include "platform/file_stamp.hpp"

namespace korvalen::savegame {

struct CompanyEntry {
  std::string company;
  std::string city;
  std::vector<std::string> offers;
};

struct UnitLines {
  std::size_t open = 0;   // index of the line that opens the unit
  std::size_t close = 0;  // index of the line that closes it
};

struct SaveIndex;
class SaveIndexer;

// The save text held once: the file's bytes and where each of its lines starts. A line is a view
// of the bytes without its line feed (a carriage return before it stays), and a line feed at the
// very end gives a last, empty line, so joining the lines with "\n" gives the file back. The few
// lines that a field rewrite replaces are kept beside the bytes, which are never copied.
class SaveLines {
 public:
  std::size_t size() const { return starts_.size(); }
  std::string_view operator[](std::size_t i) const;
  void replace(std::size_t i, std::string text);

  // The lines joined with "\n", as pieces to write one after the other: the unchanged stretches
  // of the bytes as read, with the rewritten lines between them. They stay valid while the lines
  // are neither changed nor moved.
  std::vector<std::string_view> pieces() const;
  // The file's bytes as they were read, before any rewrite.
  std::string_view bytes() const { return text_; }

  SaveLines() = default;
  // The lines are views of the bytes held, wherever the lines are moved or copied to.
  SaveLines(SaveLines&& other) noexcept { *this = std::move(other); }
  SaveLines(const SaveLines& other) { *this = other; }
  SaveLines& operator=(SaveLines&& other) noexcept;
  SaveLines& operator=(const SaveLines& other);

 private:
  // The reader cuts the lines while it indexes them.
  friend class SaveIndexer;
  friend std::expected<SaveIndex, SaveError> index_save_text(std::string bytes);
  friend std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii);

  std::string_view original(std::size_t i) const;
  std::size_t start_of(std::size_t i) const;
  std::size_t end_of(std::size_t i) const;  // where line i's line feed is, or the end

  std::string bytes_;
  // The text the lines are cut from: the bytes held, or while a file is still being read and
  // indexed chunk by chunk, the part read so far.
  std::string_view text_;
  // Where each line starts, modulo 2^32: a save has millions of lines, and four bytes a line
  // keep the table near a fifth of the file. `wraps_` holds, for each multiple of 2^32 that the
  // starts pass, the first line at or beyond it (empty below 4 GiB).
  std::vector<std::uint32_t> starts_;
  std::vector<std::size_t> wraps_;
  std::vector<std::pair<std::size_t, std::string>> rewritten_;  // by line index, ascending
};

struct SaveIndex {
  SaveLines lines;
  std::vector<CompanyEntry> companies;
  std::unordered_map<std::string, UnitLines> offer_units;
  std::optional<std::uint64_t> game_time;
  // The file's size and last-write time, taken before it was read (none for a text given in
  // memory): the writer replaces the save only while they still hold.
  std::optional<platform::FileStamp> read_stamp;
};

// The newest game.sii under `profiles` then `steam_profiles` of the game's Documents folder
// (none given: no save).
std::expected<std::filesystem::path, SaveError> find_newest_save(
    const std::optional<std::filesystem::path>& game_documents);

std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii);
// The same on a text already in memory (the file's bytes); the index keeps the bytes.
std::expected<SaveIndex, SaveError> index_save_text(std::string bytes);
std::expected<SaveIndex, SaveError> index_save_text(std::string_view bytes);

std::optional<std::string> unit_field(const SaveIndex& index, const std::string& unit,
                                      std::string_view field);
// The same on a unit's lines, as a view of its line: valid until a line of the save is
// rewritten.
std::optional<std::string_view> unit_field_view(const SaveLines& lines, UnitLines unit,
                                                std::string_view field);
// Rewrites the field's line in memory; the error is the French message to show.
std::expected<void, std::string> set_unit_field(SaveIndex& index, const std::string& unit,
                                                std::string_view field, std::string_view value);

std::string save_display_name(const std::filesystem::path& game_sii);

// Reads an unsigned decimal number: digits only, one leading "+" allowed, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace korvalen::savegame
