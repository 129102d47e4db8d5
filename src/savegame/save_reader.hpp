// Reading the player's newest text save: finding it among the profiles, checking that it is a
// text save, cutting it into lines and units, and the two field operations that keep every other
// byte of the file as it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_state/missions.hpp"
#include "platform/file_stamp.hpp"
#include "platform/large_file.hpp"

namespace korvalen::savegame {

struct SaveIndex;
class SaveIndexer;

// The names of the job offers that a company lists, in the order of their lines: views of the
// save's bytes, read from the company's lines whenever they are walked, so that indexing a save
// makes no list of them.
class OfferNames {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using reference = std::string_view;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    std::string_view operator*() const { return name_; }
    iterator& operator++() {
      find(next_);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class OfferNames;
    iterator(std::string_view lines, std::size_t from) : lines_(lines) { find(from); }
    // The first line at or after `from` that lists an offer.
    void find(std::size_t from);

    std::string_view lines_;
    std::size_t at_ = std::string_view::npos;  // where the line of the name starts; npos: the end
    std::size_t next_ = 0;                     // where the line after it starts
    std::string_view name_;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;

  OfferNames() = default;
  // The names listed in `lines`, the lines of a company's unit, each ended by its line feed.
  explicit OfferNames(std::string_view lines) : lines_(lines) {}

  iterator begin() const { return iterator(lines_, 0); }
  iterator end() const { return iterator(); }
  bool empty() const { return begin() == end(); }
  std::size_t size() const { return static_cast<std::size_t>(std::ranges::distance(*this)); }
  std::string_view operator[](std::size_t i) const { return *std::ranges::next(begin(), i); }

  // The same names in the same order as any other list of texts.
  template <std::ranges::input_range Texts>
  friend bool operator==(const OfferNames& names, const Texts& texts) {
    return std::ranges::equal(names, texts,
                              [](std::string_view a, const auto& b) { return a == b; });
  }

 private:
  std::string_view lines_;
};

// Names and texts of an index are views of the save's bytes, valid while the index (or a copy of
// it, or of its lines, which share the bytes) lives.
struct CompanyEntry {
  std::string_view company;
  std::string_view city;
  OfferNames offers;
};

struct UnitLines {
  std::size_t open = 0;   // index of the line that opens the unit
  std::size_t close = 0;  // index of the line that closes it
  std::size_t start = 0;  // where the opening line starts in the save's bytes
};

// The save text held once: the file's bytes and where its lines start. A line is a view of the
// bytes without its line feed (a carriage return before it stays), and a line feed at the very
// end gives a last, empty line, so joining the lines with "\n" gives the file back. The few lines
// that a field rewrite replaces are kept beside the bytes, which are never copied.
class SaveLines {
 public:
  std::size_t size() const { return count_; }
  // Line i as it stands now; found from the nearest line whose start is kept, so meant for a
  // few lines: a unit's lines are walked with `each_inside`.
  std::string_view operator[](std::size_t i) const;
  void replace(std::size_t i, std::string text);

  // Calls `each(i, line)` for the lines strictly inside the unit, front to back, each as it
  // stands now, until it returns true; gives the index of that line, or none.
  template <class Each>
  std::optional<std::size_t> each_inside(UnitLines unit, Each&& each) const;

  // The lines joined with "\n", as pieces to write one after the other: the unchanged stretches
  // of the bytes as read, with the rewritten lines between them. They stay valid while the lines
  // are neither changed nor moved.
  std::vector<std::string_view> pieces() const;
  // The file's bytes as they were read, before any rewrite.
  std::string_view bytes() const { return text_; }

  SaveLines() = default;
  // A copy shares the bytes; a move leaves no lines behind.
  SaveLines(const SaveLines&) = default;
  SaveLines& operator=(const SaveLines&) = default;
  SaveLines(SaveLines&& other) noexcept;
  SaveLines& operator=(SaveLines&& other) noexcept;

 private:
  // The reader cuts the lines while it indexes them.
  friend class SaveIndexer;
  friend std::expected<SaveIndex, SaveError> index_save_text(platform::PaddedBytes bytes);
  friend std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii);

  // One line start is kept for every this many lines: a save has millions of lines, and a start
  // for each would be a fifth of the file, written once and hardly ever read.
  static constexpr std::size_t kEvery = 64;

  std::string_view original(std::size_t i) const;
  std::size_t start_of(std::size_t i) const;
  std::size_t end_of(std::size_t i) const;  // where line i's line feed is, or the end
  const std::string* rewritten(std::size_t i) const;

  // The bytes, which never move once read, since the index's names are views of them; copies of
  // the lines share them, as they are never changed.
  std::shared_ptr<const platform::PaddedBytes> bytes_;
  // The text the lines are cut from: the bytes held, or while a file is still being read and
  // indexed chunk by chunk, the part read so far.
  std::string_view text_;
  std::size_t count_ = 0;
  std::vector<std::size_t> kept_;  // the start of line k * kEvery, for each k
  std::vector<std::pair<std::size_t, std::string>> rewritten_;  // by line index, ascending
};

// The job-offer units by name, in one flat table: a later unit of the same name replaces the
// earlier one, which keeps its place in the order of the file.
struct OfferUnit {
  std::string_view name;
  UnitLines lines;
};

class OfferUnits {
 public:
  std::size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }
  const OfferUnit* begin() const { return units_.data(); }
  const OfferUnit* end() const { return units_.data() + units_.size(); }
  const UnitLines* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The unit of a name that the table holds (std::out_of_range otherwise).
  const UnitLines& at(std::string_view name) const;

 private:
  friend class SaveIndexer;
  static std::uint64_t hash(std::string_view name);
  // Makes the table of `units_` as the walk found them, in file order.
  void build();

  std::vector<OfferUnit> units_;
  std::vector<std::uint32_t> slots_;  // for each slot, a unit's position plus one (0: empty)
};

struct SaveIndex {
  SaveLines lines;
  std::vector<CompanyEntry> companies;
  OfferUnits offer_units;
  std::optional<std::uint64_t> game_time;
  // The file's size and last-write time, taken before it was read (none for a text given in
  // memory): the writer replaces the save only while they still hold.
  std::optional<platform::FileStamp> read_stamp;
};

template <class Each>
std::optional<std::size_t> SaveLines::each_inside(UnitLines unit, Each&& each) const {
  const std::string_view text = text_;
  std::size_t at = text.find('\n', unit.start);
  for (std::size_t i = unit.open + 1; i < unit.close && at < text.size(); ++i) {
    const std::size_t from = at + 1;
    at = text.find('\n', from);
    const std::string* now = rewritten_.empty() ? nullptr : rewritten(i);
    if (each(i, now ? std::string_view(*now)
                    : text.substr(from, (at == std::string_view::npos ? text.size() : at) - from)))
      return i;
  }
  return std::nullopt;
}

// The newest game.sii under `profiles` then `steam_profiles` of the game's Documents folder
// (none given: no save).
std::expected<std::filesystem::path, SaveError> find_newest_save(
    const std::optional<std::filesystem::path>& game_documents);

// The largest game.sii that is read: a late game's text save runs to a hundred megabytes; a
// larger file is Unusable with the reading message.
inline constexpr std::uint64_t kMostSaveBytes = std::uint64_t{1} << 30;

std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii);
// The same on a text already in memory (the file's bytes); the index keeps the bytes, or a copy
// of them.
std::expected<SaveIndex, SaveError> index_save_text(platform::PaddedBytes bytes);
std::expected<SaveIndex, SaveError> index_save_text(std::string_view bytes);

std::optional<std::string> unit_field(const SaveIndex& index, std::string_view unit,
                                      std::string_view field);
// The same as a view of its line: valid until a line of the save is rewritten.
std::optional<std::string_view> unit_field_view(const SaveIndex& index, std::string_view unit,
                                                std::string_view field);
// The same on a unit's lines.
std::optional<std::string_view> unit_field_view(const SaveLines& lines, UnitLines unit,
                                                std::string_view field);
// Several fields of one unit in one walk over its lines: `values[k]` for `fields[k]`, each the
// first line that gives it.
void unit_field_views(const SaveLines& lines, UnitLines unit,
                      std::span<const std::string_view> fields,
                      std::span<std::optional<std::string_view>> values);
// Rewrites the field's line in memory; the error is the French message to show.
std::expected<void, std::string> set_unit_field(SaveIndex& index, std::string_view unit,
                                                std::string_view field, std::string_view value);

std::string save_display_name(const std::filesystem::path& game_sii);

// Reads an unsigned decimal number: digits only, one leading "+" allowed, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace korvalen::savegame
