// The save reader: SII text saves cut into lines, with companies, job offers and the game time
// indexed for the mission writer.
#include "savegame/save_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvalen::savegame {

using text::trim_white_space;

namespace {

// Eight bytes at a time: the text is nearly all ASCII, and a save runs to a hundred megabytes.
// A byte's place in a word is counted from the low end.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of every byte of `w` that is a line feed, and no other. The quick test first
// rules out most words, which hold none.
std::uint64_t line_feeds(std::uint64_t w) {
  const std::uint64_t x = w ^ (kOnes * '\n');
  if (((x - kOnes) & ~x & kHigh) == 0) return 0;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// "name:" at the start of a trimmed line gives the rest; the colon must follow the name at once,
// so a longer field name that merely begins with it never matches.
std::optional<std::string_view> field_value(std::string_view trimmed, std::string_view name) {
  if (trimmed.size() <= name.size() || !trimmed.starts_with(name) || trimmed[name.size()] != ':')
    return std::nullopt;
  return trim_white_space(trimmed.substr(name.size() + 1));
}

std::optional<std::size_t> field_line(const SaveLines& lines, UnitLines unit,
                                      std::string_view field) {
  for (std::size_t i = unit.open + 1; i < unit.close; ++i)
    if (field_value(trim_white_space(lines[i]), field)) return i;
  return std::nullopt;
}

std::optional<std::size_t> field_line(const SaveIndex& index, const std::string& unit,
                                      std::string_view field) {
  auto it = index.offer_units.find(unit);
  if (it == index.offer_units.end()) return std::nullopt;
  return field_line(index.lines, it->second, field);
}

// Checks UTF-8 a word of eight bytes at a time, so that the check can ride along another pass
// over the bytes. A word that holds a byte above 0x7F is decoded scalar by scalar, on from where
// the last decoding stopped, since a sequence may run on into the next word.
class Utf8Check {
 public:
  explicit Utf8Check(std::string_view s) : s_(s) {}

  // The word `w` read at `i`; false once the text is known not to be UTF-8.
  bool word(std::size_t i, std::uint64_t w) {
    if ((w & kHigh) == 0 || checked_ >= i + 8) return true;
    return decode(std::max(i, checked_), i + 8);
  }
  // The bytes from `i` to the end, fewer than a word.
  bool tail(std::size_t i) { return decode(std::max(i, checked_), s_.size()); }

 private:
  bool decode(std::size_t pos, std::size_t until) {
    while (pos < until) {
      auto cp = text::code_point_at(s_, pos);
      if (!cp) return false;
      pos += cp->length;
    }
    checked_ = pos;
    return true;
  }

  std::string_view s_;
  std::size_t checked_ = 0;  // everything before it is known to be UTF-8
};

std::string lossy(const std::filesystem::path& path) {
  return platform::utf8_of(path);
}

}  // namespace

std::size_t SaveLines::end_of(std::size_t i) const {
  return i + 1 < starts_.size() ? starts_[i + 1] - 1 : bytes_.size();
}

std::string_view SaveLines::original(std::size_t i) const {
  return std::string_view(bytes_).substr(starts_[i], end_of(i) - starts_[i]);
}

std::string_view SaveLines::operator[](std::size_t i) const {
  if (!rewritten_.empty()) {
    auto it =
        std::lower_bound(rewritten_.begin(), rewritten_.end(), i,
                         [](const auto& entry, std::size_t line) { return entry.first < line; });
    if (it != rewritten_.end() && it->first == i) return it->second;
  }
  return original(i);
}

void SaveLines::replace(std::size_t i, std::string text) {
  auto it =
      std::lower_bound(rewritten_.begin(), rewritten_.end(), i,
                       [](const auto& entry, std::size_t line) { return entry.first < line; });
  if (it != rewritten_.end() && it->first == i)
    it->second = std::move(text);
  else
    rewritten_.insert(it, {i, std::move(text)});
}

std::vector<std::string_view> SaveLines::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(2 * rewritten_.size() + 1);
  const std::string_view bytes = bytes_;
  std::size_t from = 0;  // where the next unchanged stretch begins
  for (const auto& [line, text] : rewritten_) {
    out.push_back(bytes.substr(from, starts_[line] - from));
    out.push_back(text);
    from = end_of(line);
  }
  out.push_back(bytes.substr(from));
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(ch - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::filesystem::path, SaveError> find_newest_save(
    const std::optional<std::filesystem::path>& game_documents) {
  namespace fs = std::filesystem;
  if (!game_documents) return std::unexpected(NoSave{});
  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  auto list = [](const fs::path& folder, auto&& each) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    while (!ec && it != end) {
      each(it->path());
      it.increment(ec);
    }
  };
  for (const char* root : {"profiles", "steam_profiles"}) {
    list(*game_documents / root, [&](const fs::path& profile) {
      list(profile / "save", [&](const fs::path& save) {
        fs::path candidate = save / "game.sii";
        std::error_code ec;
        auto time = fs::last_write_time(candidate, ec);
        if (ec) return;
        if (!newest || time > newest_time) {
          newest = candidate;
          newest_time = time;
        }
      });
    });
  }
  if (!newest) return std::unexpected(NoSave{});
  return *newest;
}

namespace {

// The walk over the lines, one at a time in file order, with a state that is either outside a
// unit or inside a unit of a given type. The type and the name are views of the save's bytes.
struct UnitWalk {
  SaveIndex& index;
  bool inside = false;
  std::string_view type, name;
  std::size_t open = 0;
  bool in_economy = false;
  // The offer units in file order; the name map is filled once the walk is over, at its size.
  std::vector<std::pair<std::string_view, UnitLines>> offers;

  // Outside a unit only a line ending with "{" counts, inside one only a line reading "}", and
  // inside the economy unit every line: the last byte that trimming keeps rules out most lines
  // at once. A byte of a longer character may be white space to trim, and takes the full road.
  bool may_count(std::string_view line) const {
    if (in_economy) return true;
    std::size_t end = line.size();
    while (end > 0 && text::is_white_space(static_cast<unsigned char>(line[end - 1]))) --end;
    if (end == 0) return false;
    const auto last = static_cast<unsigned char>(line[end - 1]);
    return last >= 0x80 || last == (inside ? '}' : '{');
  }

  void line(std::size_t i, std::string_view line) {
    const std::string_view t = trim_white_space(line);
    if (!inside) {
      if (!t.ends_with('{')) return;
      std::size_t sep = t.find(" : ");
      if (sep == std::string_view::npos) return;
      // The separator's blanks end before the final brace, since the line ends with it.
      std::string_view unit_name = trim_white_space(t.substr(sep + 3, t.size() - 1 - (sep + 3)));
      if (unit_name.empty()) return;
      type = trim_white_space(t.substr(0, sep));
      name = unit_name;
      open = i;
      inside = true;
      in_economy = type == "economy";
      return;
    }
    if (t == "}") {
      inside = false;
      in_economy = false;
      if (type == "company")
        close_company(i);
      else if (type == "job_offer_data")
        offers.emplace_back(name, UnitLines{open, i});
      return;
    }
    if (in_economy && !index.game_time) {
      if (auto value = field_value(t, "game_time"))
        index.game_time = parse_unsigned(*value, UINT64_MAX);
    }
  }

  void close_company(std::size_t close) {
    std::size_t last = name.rfind('.');
    if (last == std::string_view::npos) return;
    std::size_t before = last == 0 ? std::string_view::npos : name.rfind('.', last - 1);
    CompanyEntry entry;
    entry.city = name.substr(last + 1);
    entry.company = before == std::string_view::npos ? name.substr(0, last)
                                                     : name.substr(before + 1, last - before - 1);
    for (std::size_t k = open + 1; k < close; ++k) {
      std::string_view line = trim_white_space(index.lines[k]);
      if (!line.starts_with("job_offer[")) continue;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      entry.offers.emplace_back(trim_white_space(line.substr(colon + 1)));
    }
    index.companies.push_back(std::move(entry));
  }
};

}  // namespace

std::expected<SaveIndex, SaveError> index_save_text(std::string bytes) {
  std::string_view body = bytes;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (body.size() < 8 || !body.starts_with("SiiNunit")) return std::unexpected(NotText{});

  // One pass over the bytes checks them, cuts the lines and walks them: each line is indexed as
  // soon as its line feed is found, while it is still in the processor's cache. Lines of a save
  // average far more than eight bytes: room for one line start per eight bytes is reserved, and
  // the pages of the table that stay unused are never touched, so they take no memory.
  SaveIndex index;
  SaveLines& lines = index.lines;
  lines.bytes_ = std::move(bytes);
  const char* data = lines.bytes_.data();
  const std::size_t n = lines.bytes_.size();
  lines.starts_.reserve(n / 8 + 2);
  lines.starts_.push_back(0);
  Utf8Check check(lines.bytes_);
  UnitWalk walk{index};
  auto feed_at = [&](std::size_t feed) {
    const std::size_t start = lines.starts_.back();
    const std::string_view line(data + start, feed - start);
    if (walk.may_count(line)) walk.line(lines.starts_.size() - 1, line);
    lines.starts_.push_back(feed + 1);
  };
  for (std::size_t i = 0; i < n; i += 8) {
    // The last few bytes make a word padded with zeros, which are neither line feeds nor
    // above 0x7F, so that every word takes the same road.
    const bool whole = i + 8 <= n;
    std::uint64_t w = 0;
    if (whole)
      w = word_at(data + i);
    else
      std::memcpy(&w, data + i, n - i);
    if (!(whole ? check.word(i, w) : check.tail(i))) return std::unexpected(NotText{});
    for (std::uint64_t hits = line_feeds(w); hits; hits &= hits - 1)
      feed_at(i + static_cast<std::size_t>(std::countr_zero(hits)) / 8);
  }
  const std::size_t start = lines.starts_.back();
  const std::string_view line(data + start, n - start);
  if (walk.may_count(line)) walk.line(lines.starts_.size() - 1, line);
  // In file order, so that a later unit of the same name replaces the earlier one.
  index.offer_units.reserve(walk.offers.size());
  for (const auto& [name, unit] : walk.offers)
    index.offer_units.insert_or_assign(std::string(name), unit);
  return index;
}

std::expected<SaveIndex, SaveError> index_save_text(std::string_view bytes) {
  return index_save_text(std::string(bytes));
}

std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii) {
  auto unreadable = [&](const std::string& why) {
    return std::unexpected(
        Unusable{fmt::format("Lecture de {} impossible : {}", lossy(game_sii), why)});
  };
  // Stamped before the read: a write of the game that the read may have caught half-way ends
  // after this stamp, so the file's stamp no longer matches it when the writer looks.
  auto stamp = platform::file_stamp(game_sii);
  if (!stamp) return unreadable(stamp.error());
  auto bytes = platform::read_file(game_sii);
  if (!bytes) return unreadable(bytes.error());
  auto index = index_save_text(std::move(*bytes));
  if (index) index->read_stamp = *stamp;
  return index;
}

std::optional<std::string> unit_field(const SaveIndex& index, const std::string& unit,
                                      std::string_view field) {
  auto line = field_line(index, unit, field);
  if (!line) return std::nullopt;
  return std::string(*field_value(trim_white_space(index.lines[*line]), field));
}

std::optional<std::string_view> unit_field_view(const SaveLines& lines, UnitLines unit,
                                                std::string_view field) {
  auto line = field_line(lines, unit, field);
  if (!line) return std::nullopt;
  return *field_value(trim_white_space(lines[*line]), field);
}

std::expected<void, std::string> set_unit_field(SaveIndex& index, const std::string& unit,
                                                std::string_view field, std::string_view value) {
  if (!index.offer_units.contains(unit)) return std::unexpected(std::string("Offre introuvable."));
  auto line = field_line(index, unit, field);
  if (!line)
    return std::unexpected(
        fmt::format("Format de sauvegarde inattendu : champ « {} » absent.", field));
  std::string_view old = index.lines[*line];
  std::size_t indent = old.find_first_not_of(" \t");
  if (indent == std::string_view::npos) indent = old.size();
  bool cr = old.ends_with('\r');
  index.lines.replace(
      *line, fmt::format("{}{}: {}{}", old.substr(0, indent), field, value, cr ? "\r" : ""));
  return {};
}

std::string save_display_name(const std::filesystem::path& game_sii) {
  auto folder = game_sii.parent_path();
  std::string fallback = platform::utf8_of(folder.filename());
  auto info = platform::read_file(folder / "info.sii");
  if (!info || !text::is_valid_utf8(*info)) return fallback;
  std::string_view rest = *info;
  for (;;) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = field_value(trim_white_space(line), "name")) {
      std::string_view v = *value;
      while (v.starts_with('"')) v.remove_prefix(1);
      while (v.ends_with('"')) v.remove_suffix(1);
      if (v.empty() || v.starts_with("@@")) return fallback;
      return std::string(v);
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return fallback;
}

}  // namespace korvalen::savegame
