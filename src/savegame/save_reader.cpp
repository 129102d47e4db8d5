// The save reader: SII text saves cut into lines, with companies, job offers and the game time
// indexed for the mission writer.
#include "savegame/save_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/large_file.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvalen::savegame {

using text::trim_white_space;

namespace {

// A block of 64 bytes at a time: the text is nearly all ASCII, and a save runs to a hundred
// megabytes of millions of lines. Bit k of a mask stands for the block's byte k.
constexpr std::size_t kBlock = 64;

struct BlockMasks {
  std::uint64_t feeds = 0;   // line feeds
  std::uint64_t braces = 0;  // "{" and "}"
  std::uint64_t high = 0;    // bytes above 0x7F
};

BlockMasks block_masks(const char* p) {
  BlockMasks m;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n'), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (unsigned k = 0; k < kBlock / 16; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [&](__m128i x) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(x)))
             << (16 * k);
    };
    m.feeds |= bits(_mm_cmpeq_epi8(v, feed));
    m.braces |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
    m.high |= bits(v);
  }
#else
  for (unsigned k = 0; k < kBlock; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    m.feeds |= std::uint64_t{c == '\n'} << k;
    m.braces |= std::uint64_t{c == '{' || c == '}'} << k;
    m.high |= std::uint64_t{c >= 0x80} << k;
  }
#endif
  return m;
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

// Checks UTF-8 a block at a time, so that the check can ride along another pass over the bytes.
// A block that holds a byte above 0x7F is decoded scalar by scalar, on from where the last
// decoding stopped, since a sequence may run on into the next block.
class Utf8Check {
 public:
  // The `len` bytes at `i` of `s`, some of them above 0x7F; false once the text is known not to
  // be UTF-8. A sequence may run on past the block: `s` holds at least its bytes.
  bool block(std::string_view s, std::size_t i, std::size_t len) {
    if (checked_ >= i + len) return true;
    std::size_t pos = std::max(i, checked_);
    while (pos < i + len) {
      auto cp = text::code_point_at(s, pos);
      if (!cp) return false;
      pos += cp->length;
    }
    checked_ = pos;
    return true;
  }

 private:
  std::size_t checked_ = 0;  // everything before it is known to be UTF-8
};

std::string lossy(const std::filesystem::path& path) {
  return platform::utf8_of(path);
}

}  // namespace

std::size_t SaveLines::start_of(std::size_t i) const {
  std::size_t start = starts_[i];
  if (!wraps_.empty())
    start +=
        static_cast<std::size_t>(std::upper_bound(wraps_.begin(), wraps_.end(), i) - wraps_.begin())
        << 32;
  return start;
}

std::size_t SaveLines::end_of(std::size_t i) const {
  return i + 1 < starts_.size() ? start_of(i + 1) - 1 : text_.size();
}

std::string_view SaveLines::original(std::size_t i) const {
  const std::size_t start = start_of(i);
  return text_.substr(start, end_of(i) - start);
}

SaveLines& SaveLines::operator=(SaveLines&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  starts_ = std::move(other.starts_);
  wraps_ = std::move(other.wraps_);
  rewritten_ = std::move(other.rewritten_);
  text_ = bytes_;
  other.text_ = other.bytes_;
  return *this;
}

SaveLines& SaveLines::operator=(const SaveLines& other) {
  bytes_ = other.bytes_;
  starts_ = other.starts_;
  wraps_ = other.wraps_;
  rewritten_ = other.rewritten_;
  text_ = bytes_;
  return *this;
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
  const std::string_view bytes = text_;
  std::size_t from = 0;  // where the next unchanged stretch begins
  for (const auto& [line, text] : rewritten_) {
    out.push_back(bytes.substr(from, start_of(line) - from));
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

// One pass over the bytes, a block of 64 at a time, checks them, cuts the lines and walks them:
// each line is indexed as soon as its line feed is found, while it is still in the processor's
// cache, and a file is indexed chunk by chunk as it is read. Only a line that holds a brace can
// open or close a unit, so only those (and every line of the economy unit) are looked at
// further; the rest cost a table entry.
class SaveIndexer {
 public:
  explicit SaveIndexer(SaveIndex& index) : index_(index), walk_{index} {}

  // Works through `text`, the bytes so far (each call's text begins with the last one's), of a
  // file of about `size` bytes; `last`: the text is whole. False once the bytes are known not
  // to be UTF-8.
  bool feed(std::string_view text, std::size_t size, bool last) {
    SaveLines& lines = index_.lines;
    lines.text_ = text;
    if (lines.starts_.empty()) {
      // Lines of a save average far more than eight bytes: room for one line start per eight
      // bytes is reserved, and the pages of the table that stay unused are never touched.
      lines.starts_.reserve(size / 8 + 2);
      platform::advise_huge_pages(lines.starts_.data(),
                                  lines.starts_.capacity() * sizeof(std::uint32_t));
      lines.starts_.push_back(0);
    }
    const std::size_t n = text.size();
    // Before the end, a block is worked through only when a whole block follows it, so that a
    // character running on past the block is there to be checked.
    while (last ? next_ < n : next_ + 2 * kBlock <= n) {
      if (!block(text, next_, std::min(kBlock, n - next_))) return false;
      next_ += kBlock;
    }
    if (!last) return true;
    if (brace_before_ || walk_.in_economy) line_at(text, n);
    // In file order, so that a later unit of the same name replaces the earlier one.
    index_.offer_units.reserve(walk_.offers.size());
    for (const auto& [name, unit] : walk_.offers)
      index_.offer_units.insert_or_assign(std::string(name), unit);
    return true;
  }

 private:
  void line_at(std::string_view text, std::size_t end) {
    walk_.line(index_.lines.starts_.size() - 1, text.substr(start_, end - start_));
  }

  bool block(std::string_view text, std::size_t i, std::size_t len) {
    SaveLines& lines = index_.lines;
    // The last few bytes make a block padded with zeros, which are neither line feeds, braces
    // nor above 0x7F, so that every block takes the same road.
    alignas(16) char tail[kBlock];
    const char* p = text.data() + i;
    if (len < kBlock) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, len);
      p = tail;
    }
    const BlockMasks m = block_masks(p);
    if (m.high && !check_.block(text, i, len)) return false;
    std::uint64_t braces = m.braces;
    for (std::uint64_t feeds = m.feeds; feeds; feeds &= feeds - 1) {
      const unsigned f = static_cast<unsigned>(std::countr_zero(feeds));
      const bool brace = brace_before_ || (braces & ((std::uint64_t{1} << f) - 1)) != 0;
      braces &= ~((std::uint64_t{2} << f) - 1);  // the braces up to this feed are behind
      brace_before_ = false;
      if (brace || walk_.in_economy) line_at(text, i + f);
      start_ = i + f + 1;
      for (; start_ >> 32 > wrapped_; ++wrapped_) lines.wraps_.push_back(lines.starts_.size());
      lines.starts_.push_back(static_cast<std::uint32_t>(start_));
    }
    brace_before_ = brace_before_ || braces != 0;
    return true;
  }

  SaveIndex& index_;
  UnitWalk walk_;
  Utf8Check check_;
  std::size_t next_ = 0;       // the first byte not worked through yet
  std::size_t start_ = 0;      // where the current line starts
  bool brace_before_ = false;  // the current line holds a brace before the current block
  std::size_t wrapped_ = 0;    // the multiples of 2^32 that the line starts have passed
};

namespace {

bool starts_as_text_save(std::string_view bytes) {
  while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes.size() >= 8 && bytes.starts_with("SiiNunit");
}

}  // namespace

std::expected<SaveIndex, SaveError> index_save_text(std::string bytes) {
  if (!starts_as_text_save(bytes)) return std::unexpected(NotText{});
  SaveIndex index;
  index.lines.bytes_ = std::move(bytes);
  SaveIndexer indexer(index);
  const std::string& held = index.lines.bytes_;
  if (!indexer.feed(held, held.size(), true)) return std::unexpected(NotText{});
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
  // The bytes are indexed as they arrive, while each chunk is still in the processor's cache.
  SaveIndex index;
  SaveIndexer indexer(index);
  bool utf8 = true;
  const char* indexed = nullptr;  // where the chunks indexed so far lie
  auto bytes = platform::read_large_file(game_sii, [&](std::string_view so_far, std::size_t size) {
    if (utf8) utf8 = indexer.feed(so_far, size, false);
    indexed = so_far.data();
  });
  if (!bytes) return unreadable(bytes.error());
  if (!starts_as_text_save(*bytes) || !utf8) return std::unexpected(NotText{});
  index.lines.bytes_ = std::move(*bytes);
  const std::string& held = index.lines.bytes_;
  // Bytes that moved (a file that grew while it was read, or too short to be held outside the
  // string) are indexed again from the start.
  if (indexed && held.data() != indexed) {
    auto again = index_save_text(std::move(index.lines.bytes_));
    if (again) again->read_stamp = *stamp;
    return again;
  }
  if (!indexer.feed(held, held.size(), true)) return std::unexpected(NotText{});
  index.read_stamp = *stamp;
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
