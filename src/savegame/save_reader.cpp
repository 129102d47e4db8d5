// The save reader: SII text saves cut into lines, with companies, job offers and the game time
// indexed for the mission writer.
#include "savegame/save_reader.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace korvalen::savegame {
namespace {

// Decodes one UTF-8 scalar at `i`; gives 0 bytes for an invalid sequence.
std::size_t utf8_length(std::string_view s, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0)
    n = 2, out = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, out = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, out = c & 0x07, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return n;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// "name:" at the start of a trimmed line gives the rest; the colon must follow the name at once,
// so a longer field name that merely begins with it never matches.
std::optional<std::string_view> field_value(std::string_view trimmed, std::string_view name) {
  if (trimmed.size() <= name.size() || !trimmed.starts_with(name) || trimmed[name.size()] != ':')
    return std::nullopt;
  return trim(trimmed.substr(name.size() + 1));
}

std::optional<std::size_t> field_line(const SaveIndex& index, const std::string& unit,
                                      std::string_view field) {
  auto it = index.offer_units.find(unit);
  if (it == index.offer_units.end()) return std::nullopt;
  for (std::size_t i = it->second.open + 1; i < it->second.close; ++i)
    if (field_value(trim(index.lines[i]), field)) return i;
  return std::nullopt;
}

std::string lossy(const std::filesystem::path& path) {
  return platform::utf8_of(path);
}

}  // namespace

bool valid_utf8(std::string_view s) {
  char32_t c;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_length(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  std::size_t start = 0;
  char32_t c;
  while (start < text.size()) {
    std::size_t n = utf8_length(text, start, c);
    if (n == 0 || !is_white(c)) break;
    start += n;
  }
  return text.substr(start);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  const std::size_t start = 0;
  char32_t c;
  std::size_t end = text.size();
  while (end > start) {
    // Find the start of the last scalar.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    std::size_t n = utf8_length(text, k, c);
    if (n == 0 || k + n != end || !is_white(c)) break;
    end = k;
  }
  return text.substr(start, end - start);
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
  if (!game_documents) return std::unexpected(dispatcher::NoSave{});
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
  if (!newest) return std::unexpected(dispatcher::NoSave{});
  return *newest;
}

std::expected<SaveIndex, SaveError> index_save_text(std::string_view bytes) {
  if (!valid_utf8(bytes)) return std::unexpected(dispatcher::NotText{});
  std::string_view body = bytes;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (body.size() < 8 || !body.starts_with("SiiNunit"))
    return std::unexpected(dispatcher::NotText{});

  SaveIndex index;
  for (std::size_t start = 0;;) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      index.lines.emplace_back(bytes.substr(start));
      break;
    }
    index.lines.emplace_back(bytes.substr(start, lf - start));
    start = lf + 1;
  }

  bool inside = false;
  std::string type, name;
  std::size_t open = 0;
  for (std::size_t i = 0; i < index.lines.size(); ++i) {
    std::string_view t = trim(index.lines[i]);
    if (!inside) {
      std::size_t sep = t.find(" : ");
      if (sep == std::string_view::npos || !t.ends_with('{')) continue;
      // The separator's blanks end before the final brace, since the line ends with it.
      std::string_view unit_name = trim(t.substr(sep + 3, t.size() - 1 - (sep + 3)));
      if (unit_name.empty()) continue;
      type = std::string(trim(t.substr(0, sep)));
      name = std::string(unit_name);
      open = i;
      inside = true;
      continue;
    }
    if (t == "}") {
      inside = false;
      if (type == "company") {
        std::size_t last = name.rfind('.');
        if (last == std::string::npos) continue;
        std::size_t before = last == 0 ? std::string::npos : name.rfind('.', last - 1);
        CompanyEntry entry;
        entry.city = name.substr(last + 1);
        entry.company = before == std::string::npos ? name.substr(0, last)
                                                    : name.substr(before + 1, last - before - 1);
        for (std::size_t k = open + 1; k < i; ++k) {
          std::string_view line = trim(index.lines[k]);
          if (!line.starts_with("job_offer[")) continue;
          std::size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          entry.offers.emplace_back(trim(line.substr(colon + 1)));
        }
        index.companies.push_back(std::move(entry));
      } else if (type == "job_offer_data") {
        index.offer_units[name] = UnitLines{open, i};
      }
      continue;
    }
    if (type == "economy" && !index.game_time) {
      if (auto value = field_value(t, "game_time"))
        index.game_time = parse_unsigned(*value, UINT64_MAX);
    }
  }
  return index;
}

std::expected<SaveIndex, SaveError> read_save(const std::filesystem::path& game_sii) {
  auto bytes = platform::read_file(game_sii);
  if (!bytes)
    return std::unexpected(dispatcher::Unusable{
        fmt::format("Lecture de {} impossible : {}", lossy(game_sii), bytes.error())});
  return index_save_text(*bytes);
}

std::optional<std::string> unit_field(const SaveIndex& index, const std::string& unit,
                                      std::string_view field) {
  auto line = field_line(index, unit, field);
  if (!line) return std::nullopt;
  return std::string(*field_value(trim(index.lines[*line]), field));
}

std::expected<void, std::string> set_unit_field(SaveIndex& index, const std::string& unit,
                                                std::string_view field, std::string_view value) {
  if (!index.offer_units.contains(unit)) return std::unexpected(std::string("Offre introuvable."));
  auto line = field_line(index, unit, field);
  if (!line)
    return std::unexpected(
        fmt::format("Format de sauvegarde inattendu : champ « {} » absent.", field));
  std::string& old = index.lines[*line];
  std::size_t indent = old.find_first_not_of(" \t");
  if (indent == std::string::npos) indent = old.size();
  bool cr = old.ends_with('\r');
  old = fmt::format("{}{}: {}{}", old.substr(0, indent), field, value, cr ? "\r" : "");
  return {};
}

std::string save_display_name(const std::filesystem::path& game_sii) {
  auto folder = game_sii.parent_path();
  std::string fallback = platform::utf8_of(folder.filename());
  auto text = platform::read_file(folder / "info.sii");
  if (!text || !valid_utf8(*text)) return fallback;
  std::string_view rest = *text;
  for (;;) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = field_value(trim(line), "name")) {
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
