// The save reader: SII text saves cut into lines, with companies, job offers and the game time
// indexed for the mission writer.
#include "savegame/save_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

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
static_assert(kBlock <= platform::PaddedBytes::kPadding, "a last block reads into the padding");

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

// The number of bits set, without the processor's own instruction, which the build does not
// assume: a call into the compiler's library for each block cost more than this.
unsigned bits_set(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// A line of the save trimmed: most lines have neither white space at their ends (but for a
// carriage return) nor a character of more than one byte there, and are only cut.
std::string_view trimmed(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.empty()) {
    const auto first = static_cast<unsigned char>(line.front());
    const auto last = static_cast<unsigned char>(line.back());
    if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return line;
  }
  return trim_white_space(line);
}

// "name:" at the start of a trimmed line gives the rest; the colon must follow the name at once,
// so a longer field name that merely begins with it never matches.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':')
    return std::nullopt;
  return trimmed(line.substr(name.size() + 1));
}

// The first line strictly inside the unit that gives the field: its index and its text as it
// stands now.
struct FieldLine {
  std::size_t index;
  std::string_view text;
};

std::optional<FieldLine> field_line(const SaveLines& lines, UnitLines unit,
                                    std::string_view field) {
  std::string_view found;
  auto i = lines.each_inside(unit, [&](std::size_t, std::string_view line) {
    if (!field_value(trimmed(line), field)) return false;
    found = line;
    return true;
  });
  if (!i) return std::nullopt;
  return FieldLine{*i, found};
}

// Checks UTF-8 a block at a time, so that the check can ride along another pass over the bytes.
// Only the bytes above 0x7F need a look: each of them not yet passed starts a sequence that is
// decoded, and a sequence may run on into the next block.
class Utf8Check {
 public:
  // The `len` bytes at `i` of `s`, `high` marking those above 0x7F; false once the text is known
  // not to be UTF-8. A sequence may run on past the block: `s` holds at least its bytes.
  bool block(std::string_view s, std::size_t i, std::uint64_t high) {
    for (; high; high &= high - 1) {
      const std::size_t pos = i + static_cast<unsigned>(std::countr_zero(high));
      if (pos < checked_) continue;
      auto cp = text::code_point_at(s, pos);
      if (!cp) return false;
      checked_ = pos + cp->length;
    }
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
  std::size_t at = kept_[i / kEvery];
  for (std::size_t k = i % kEvery; k > 0; --k) at = text_.find('\n', at) + 1;
  return at;
}

std::size_t SaveLines::end_of(std::size_t i) const {
  return std::min(text_.find('\n', start_of(i)), text_.size());
}

std::string_view SaveLines::original(std::size_t i) const {
  const std::size_t start = start_of(i);
  return text_.substr(start, std::min(text_.find('\n', start), text_.size()) - start);
}

const std::string* SaveLines::rewritten(std::size_t i) const {
  auto it =
      std::lower_bound(rewritten_.begin(), rewritten_.end(), i,
                       [](const auto& entry, std::size_t line) { return entry.first < line; });
  return it != rewritten_.end() && it->first == i ? &it->second : nullptr;
}

std::string_view SaveLines::operator[](std::size_t i) const {
  if (!rewritten_.empty())
    if (const std::string* now = rewritten(i)) return *now;
  return original(i);
}

SaveLines::SaveLines(SaveLines&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      text_(std::exchange(other.text_, {})),
      count_(std::exchange(other.count_, 0)),
      kept_(std::move(other.kept_)),
      rewritten_(std::move(other.rewritten_)) {}

SaveLines& SaveLines::operator=(SaveLines&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  text_ = std::exchange(other.text_, {});
  count_ = std::exchange(other.count_, 0);
  kept_ = std::move(other.kept_);
  rewritten_ = std::move(other.rewritten_);
  return *this;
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

void OfferNames::iterator::find(std::size_t from) {
  // A line whose trimmed text begins with "job_offer[" lists the text after its first colon; a
  // line without a colon lists nothing.
  for (std::size_t at = from; at < lines_.size();) {
    const std::size_t feed = std::min(lines_.find('\n', at), lines_.size());
    const std::string_view line = trimmed(lines_.substr(at, feed - at));
    const std::size_t start = at;
    at = feed + 1;
    if (!line.starts_with("job_offer[")) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    at_ = start;
    next_ = at;
    name_ = trimmed(line.substr(colon + 1));
    return;
  }
  at_ = std::string_view::npos;
  name_ = {};
}

const UnitLines* OfferUnits::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = hash(name) & mask;; k = (k + 1) & mask) {
    const std::uint32_t slot = slots_[k];
    if (slot == 0) return nullptr;
    const OfferUnit& unit = units_[slot - 1];
    if (unit.name == name) return &unit.lines;
  }
}

const UnitLines& OfferUnits::at(std::string_view name) const {
  if (const UnitLines* lines = find(name)) return *lines;
  throw std::out_of_range("no job offer of that name");
}

std::uint64_t OfferUnits::hash(std::string_view name) {
  // Eight bytes at a time, each word mixed in by a multiplication: the names of a save differ
  // in a few hexadecimal digits after a long common start.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    h = std::rotl((h ^ word) * 0xFF51AFD7ED558CCDull, 29);
  }
  std::uint64_t rest = 0;
  std::memcpy(&rest, name.data() + i, name.size() - i);
  h = (h ^ rest) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

void OfferUnits::build() {
  // At most half full. A position fits a slot: a save would need four thousand million job
  // offers to pass it.
  std::size_t n = 16;
  while (n < 2 * units_.size()) n *= 2;
  slots_.assign(n, 0);
  // The units are moved up over the ones that a later unit of the same name replaced.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    for (std::size_t k = hash(units_[i].name) & (n - 1);; k = (k + 1) & (n - 1)) {
      const std::uint32_t slot = slots_[k];
      if (slot == 0) {
        units_[kept] = units_[i];
        slots_[k] = static_cast<std::uint32_t>(++kept);
        break;
      }
      OfferUnit& earlier = units_[slot - 1];
      if (earlier.name == units_[i].name) {
        earlier.lines = units_[i].lines;
        break;
      }
    }
  }
  units_.resize(kept);
}

namespace {

// Room for `n` elements, the pages of which are asked to be huge before they are first touched:
// the pages of the room that stay unused are never touched at all.
template <class T>
void reserve_room(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  platform::advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// The walk over the lines that matter, in file order, with a state that is either outside a unit
// or inside a unit of a given type. The type and the name are views of the save's bytes.
struct UnitWalk {
  SaveIndex& index;
  std::string_view text;  // the bytes so far
  bool inside = false;
  std::string_view type, name;
  std::size_t open = 0;        // the line that opened the unit
  std::size_t open_start = 0;  // where it starts
  std::size_t open_end = 0;    // where its line feed is
  bool in_economy = false;

  // Line `i`, which starts at `start`, without its line feed.
  void line(std::size_t i, std::size_t start, std::string_view line) {
    const std::string_view t = trimmed(line);
    if (!inside) {
      if (!t.ends_with('{')) return;
      std::size_t sep = t.find(" : ");
      if (sep == std::string_view::npos) return;
      // The separator's blanks end before the final brace, since the line ends with it.
      std::string_view unit_name = trimmed(t.substr(sep + 3, t.size() - 1 - (sep + 3)));
      if (unit_name.empty()) return;
      type = trimmed(t.substr(0, sep));
      name = unit_name;
      open = i;
      open_start = start;
      open_end = start + line.size();
      inside = true;
      in_economy = type == "economy";
      return;
    }
    if (t == "}") {
      inside = false;
      in_economy = false;
      if (type == "company")
        close_company(start);
      else if (type == "job_offer_data")
        offers.push_back({name, UnitLines{open, i, open_start}});
      return;
    }
    if (in_economy && !index.game_time) {
      if (auto value = field_value(t, "game_time"))
        index.game_time = parse_unsigned(*value, UINT64_MAX);
    }
  }

  // The company's unit closes at the line that starts at `close_start`: its lines lie between
  // the opening line's line feed and there, each ended by its own.
  void close_company(std::size_t close_start) {
    std::size_t last = name.rfind('.');
    if (last == std::string_view::npos) return;
    std::size_t before = last == 0 ? std::string_view::npos : name.rfind('.', last - 1);
    CompanyEntry entry;
    entry.city = name.substr(last + 1);
    entry.company = before == std::string_view::npos ? name.substr(0, last)
                                                     : name.substr(before + 1, last - before - 1);
    entry.offers = OfferNames(text.substr(open_end + 1, close_start - (open_end + 1)));
    index.companies.push_back(entry);
  }

  // The job-offer units in file order, made into the name table once the walk is over.
  std::vector<OfferUnit> offers;
};

}  // namespace

// One pass over the bytes, a block of 64 at a time, checks them, cuts the lines and walks them:
// each line is looked at as soon as its line feed is found, while it is still in the processor's
// cache, and a file is indexed chunk by chunk as it is read. Only a line that holds a brace can
// open or close a unit, so only those (and every line of the economy unit) are looked at further;
// the lines between them are only counted, a whole run of them at a time.
class SaveIndexer {
 public:
  explicit SaveIndexer(SaveIndex& index) : index_(index), walk_{index} {}

  // Works through `text`, the bytes so far (each call's text begins with the last one's), of a
  // file of about `size` bytes; `last`: the text is whole, and a view of a padded buffer, whose
  // padding the last block is loaded with. False once the bytes are known not to be UTF-8.
  bool feed(std::string_view text, std::size_t size, bool last) {
    SaveLines& lines = index_.lines;
    lines.text_ = text;
    walk_.text = text;
    if (lines.kept_.empty()) {
      // Room for what a save of this size holds at most, as far as the saves that the game
      // writes go (a job offer's unit runs to some hundred bytes, a company's more); a save
      // beyond that only makes a table grow.
      reserve_room(lines.kept_, size / (SaveLines::kEvery * 8) + 2);
      reserve_room(walk_.offers, size / 256 + 16);
      reserve_room(index_.companies, size / 1024 + 16);
      lines.kept_.push_back(0);
    }
    const std::size_t n = text.size();
    // Before the end, a block is worked through only when a whole block follows it, so that a
    // character running on past the block is there to be checked.
    while (last ? next_ < n : next_ + 2 * kBlock <= n) {
      if (!block(text, next_)) return false;
      next_ += kBlock;
    }
    if (!last) return true;
    if (brace_ || walk_.in_economy) walk_.line(line_, start_, text.substr(start_));
    lines.count_ = line_ + 1;
    index_.offer_units.units_ = std::move(walk_.offers);
    index_.offer_units.build();
    return true;
  }

 private:
  // The next line starts at `at`.
  void next_line(std::size_t at) {
    start_ = at;
    if (++line_ % SaveLines::kEvery == 0) index_.lines.kept_.push_back(at);
  }

  // The line feeds `feeds` of the block at `i` end lines that matter to no unit: they are
  // counted, and the starts of the lines kept are found among them.
  void pass(std::uint64_t feeds, std::size_t i) {
    const std::size_t count = bits_set(feeds);
    const std::size_t to_kept = SaveLines::kEvery - 1 - line_ % SaveLines::kEvery;
    if (count > to_kept) {
      std::uint64_t rest = feeds;
      for (std::size_t k = 0; k < count; ++k, rest &= rest - 1)
        if ((line_ + k + 1) % SaveLines::kEvery == 0)
          index_.lines.kept_.push_back(i + static_cast<unsigned>(std::countr_zero(rest)) + 1);
    }
    line_ += count;
    start_ = i + (kBlock - static_cast<unsigned>(std::countl_zero(feeds)));
  }

  bool block(std::string_view text, std::size_t i) {
    // The last few bytes make a block with the zeros of the padding after them, which are
    // neither line feeds, braces nor above 0x7F, so that every block takes the same road.
    const BlockMasks m = block_masks(text.data() + i);
    if (m.high && !check_.block(text, i, m.high)) return false;
    std::uint64_t feeds = m.feeds, braces = m.braces;
    for (;;) {
      if (!brace_ && !walk_.in_economy) {
        // The lines up to the one of the next brace hold none.
        const std::uint64_t plain =
            braces ? feeds & ((std::uint64_t{1} << std::countr_zero(braces)) - 1) : feeds;
        if (plain) {
          pass(plain, i);
          feeds &= ~plain;
        }
        if (!braces) break;
        brace_ = true;
      }
      if (!feeds) break;  // the line runs on into the next block
      const unsigned f = static_cast<unsigned>(std::countr_zero(feeds));
      feeds &= feeds - 1;
      braces &= ~((std::uint64_t{2} << f) - 1);  // the braces up to this feed are behind
      brace_ = false;
      walk_.line(line_, start_, text.substr(start_, i + f - start_));
      next_line(i + f + 1);
    }
    brace_ = brace_ || braces != 0;
    return true;
  }

  SaveIndex& index_;
  UnitWalk walk_;
  Utf8Check check_;
  std::size_t next_ = 0;   // the first byte not worked through yet
  std::size_t line_ = 0;   // the current line
  std::size_t start_ = 0;  // where it starts
  bool brace_ = false;     // it holds a brace in the bytes worked through
};

namespace {

bool starts_as_text_save(std::string_view bytes) {
  while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes.size() >= 8 && bytes.starts_with("SiiNunit");
}

}  // namespace

std::expected<SaveIndex, SaveError> index_save_text(platform::PaddedBytes bytes) {
  if (!starts_as_text_save(bytes.view())) return std::unexpected(NotText{});
  SaveIndex index;
  index.lines.bytes_ = std::make_shared<const platform::PaddedBytes>(std::move(bytes));
  SaveIndexer indexer(index);
  const std::string_view held = index.lines.bytes_->view();
  if (!indexer.feed(held, held.size(), true)) return std::unexpected(NotText{});
  return index;
}

std::expected<SaveIndex, SaveError> index_save_text(std::string_view bytes) {
  return index_save_text(platform::PaddedBytes::copy_of(bytes));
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
  // The bytes are indexed as they arrive, while each chunk is still in the processor's cache;
  // they stay where they were read, so the index's views of the chunks hold.
  SaveIndex index;
  SaveIndexer indexer(index);
  bool utf8 = true;
  auto bytes = platform::read_large_file(game_sii, [&](std::string_view so_far, std::size_t size) {
    if (utf8) utf8 = indexer.feed(so_far, size, false);
  }, kMostSaveBytes);
  if (!bytes) return unreadable(bytes.error());
  if (!starts_as_text_save(bytes->view()) || !utf8) return std::unexpected(NotText{});
  index.lines.bytes_ = std::make_shared<const platform::PaddedBytes>(std::move(*bytes));
  const std::string_view held = index.lines.bytes_->view();
  if (!indexer.feed(held, held.size(), true)) return std::unexpected(NotText{});
  index.read_stamp = *stamp;
  return index;
}

std::optional<std::string> unit_field(const SaveIndex& index, std::string_view unit,
                                      std::string_view field) {
  auto value = unit_field_view(index, unit, field);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string_view> unit_field_view(const SaveIndex& index, std::string_view unit,
                                                std::string_view field) {
  const UnitLines* lines = index.offer_units.find(unit);
  if (!lines) return std::nullopt;
  return unit_field_view(index.lines, *lines, field);
}

std::optional<std::string_view> unit_field_view(const SaveLines& lines, UnitLines unit,
                                                std::string_view field) {
  auto line = field_line(lines, unit, field);
  if (!line) return std::nullopt;
  return field_value(trimmed(line->text), field);
}

void unit_field_views(const SaveLines& lines, UnitLines unit,
                      std::span<const std::string_view> fields,
                      std::span<std::optional<std::string_view>> values) {
  std::size_t missing = fields.size();
  for (auto& value : values) value.reset();
  lines.each_inside(unit, [&](std::size_t, std::string_view line) {
    const std::string_view t = trimmed(line);
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (!values[k])
        if (auto value = field_value(t, fields[k])) {
          values[k] = value;
          --missing;
        }
    return missing == 0;
  });
}

std::expected<void, std::string> set_unit_field(SaveIndex& index, std::string_view unit,
                                                std::string_view field, std::string_view value) {
  const UnitLines* lines = index.offer_units.find(unit);
  if (!lines) return std::unexpected(std::string("Offre introuvable."));
  auto line = field_line(index.lines, *lines, field);
  if (!line)
    return std::unexpected(
        fmt::format("Format de sauvegarde inattendu : champ « {} » absent.", field));
  std::string_view old = line->text;
  std::size_t indent = old.find_first_not_of(" \t");
  if (indent == std::string_view::npos) indent = old.size();
  bool cr = old.ends_with('\r');
  index.lines.replace(
      line->index, fmt::format("{}{}: {}{}", old.substr(0, indent), field, value, cr ? "\r" : ""));
  return {};
}

std::string save_display_name(const std::filesystem::path& game_sii) {
  auto folder = game_sii.parent_path();
  std::string fallback = platform::utf8_of(folder.filename());
  // A few hundred bytes of names and times; anything larger gives the folder's name.
  auto info = platform::read_file(folder / "info.sii", std::uint64_t{1} << 20);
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
