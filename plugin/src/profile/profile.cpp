// Profile reading and writing, and the compiled-in profile; see profile.hpp.
#include "profile/profile.hpp"

#include <nlohmann/json.hpp>

#include "profile/byte_pattern.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvalen::plugin::profile {
namespace {

using nlohmann::json;

const json& field(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) throw std::runtime_error(std::string("missing field `") + name + "`");
  return *it;
}

std::uint32_t u32(const json& value, const char* name) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xffffffffu) {
    throw std::runtime_error(std::string("invalid value for `") + name +
                             "`, expected an unsigned 32-bit number");
  }
  return value.get<std::uint32_t>();
}

// The reader's message for the game's log. nlohmann's parse errors quote the bytes it last read
// ("...; last read: '<bytes>'; expected ..."), cut wherever it stopped, maybe inside a
// character: the quote is dropped, and what stays is made valid UTF-8 whatever it holds.
std::string reader_message(const std::exception& e) {
  std::string what = e.what();
  constexpr std::string_view kQuote = "; last read: '";
  if (auto quote = what.find(kQuote); quote != std::string::npos) {
    // The message goes on after the quote only with "; expected ..."; the last such place is
    // past any that the quoted bytes hold.
    auto expected = what.rfind("'; expected ");
    std::string rest = expected != std::string::npos && expected >= quote + kQuote.size()
                           ? what.substr(expected + 1)
                           : "";
    what = what.substr(0, quote) + rest;
  }
  return text::lossy_utf8(what);
}

}  // namespace

std::expected<Profile, std::string> parse_profile(std::string_view text) {
  try {
    json root = json::parse(text);
    if (!root.is_object()) throw std::runtime_error("invalid type, expected a profile object");
    Profile p;
    p.jeu = field(root, "jeu").get<std::string>();
    p.version = field(root, "version").get<std::string>();
    if (auto it = root.find("exe"); it != root.end() && !it->is_null()) {
      if (!it->is_object()) throw std::runtime_error("invalid type for `exe`, expected an object");
      p.exe = Exe{u32(field(*it, "timestamp"), "timestamp"), u32(field(*it, "size"), "size")};
    }
    const json& adresses = field(root, "adresses");
    if (!adresses.is_object()) throw std::runtime_error("invalid type for `adresses`");
    for (auto& [name, value] : adresses.items()) p.adresses[name] = value.get<std::string>();
    p.take_debut = field(root, "take_debut").get<std::string>();
    const json& signatures = field(root, "signatures");
    if (!signatures.is_object()) throw std::runtime_error("invalid type for `signatures`");
    for (auto& [name, value] : signatures.items()) {
      if (!value.is_object()) throw std::runtime_error("invalid type for signature `" + name + "`");
      p.signatures[name] = Signature{field(value, "kind").get<std::string>(),
                                     field(value, "pattern").get<std::string>()};
    }
    return p;
  } catch (const std::exception& e) {
    return std::unexpected(reader_message(e));
  }
}

std::string write_profile(const Profile& p) {
  nlohmann::ordered_json root;
  root["jeu"] = p.jeu;
  root["version"] = p.version;
  if (p.exe) {
    root["exe"] = {{"timestamp", p.exe->timestamp}, {"size", p.exe->size}};
  } else {
    root["exe"] = nullptr;
  }
  root["adresses"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : p.adresses) root["adresses"][name] = value;
  root["take_debut"] = p.take_debut;
  root["signatures"] = nlohmann::ordered_json::object();
  for (const auto& [name, s] : p.signatures) {
    nlohmann::ordered_json entry;
    entry["kind"] = s.kind;
    entry["pattern"] = s.pattern;
    root["signatures"][name] = entry;
  }
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::uint64_t> parse_offset(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.substr(0, 2) == "0x") text.remove_prefix(2);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
  }
  return value;
}

std::optional<Addresses> parse_addresses(const Profile& profile) {
  Addresses out;
  for (const auto& info : kAddressTable) {
    auto it = profile.adresses.find(std::string(info.text));
    if (it == profile.adresses.end()) return std::nullopt;
    auto value = parse_offset(it->second);
    if (!value) return std::nullopt;
    out[info.name] = *value;
  }
  return out;
}

std::optional<TakeStart> parse_take_start(std::string_view text) {
  auto pattern = parse_byte_pattern(text);
  if (!pattern || pattern->bytes.size() != 16) return std::nullopt;
  TakeStart out{};
  for (std::size_t i = 0; i < 16; ++i) {
    if (!pattern->fixed[i]) return std::nullopt;
    out[i] = pattern->bytes[i];
  }
  return out;
}

std::string_view compiled_in_profile_text() {
  static constexpr std::string_view text =
      "{\r\n"
      "  \"jeu\": \"ETS2\",\r\n"
      "  \"version\": \"1.61.1.1\",\r\n"
      "  \"exe\": {\r\n"
      "    \"timestamp\": 1790166097,\r\n"
      "    \"size\": 60334080\r\n"
      "  },\r\n"
      "  \"adresses\": {\r\n"
      "    \"cargo_table\": \"0x230d050\",\r\n"
      "    \"definition_table\": \"0x22f38c0\",\r\n"
      "    \"economy\": \"0x3045760\",\r\n"
      "    \"economy_table\": \"0x224c748\",\r\n"
      "    \"finish\": \"0x6fb060\",\r\n"
      "    \"is_ready\": \"0x6fb050\",\r\n"
      "    \"offer_table\": \"0x230e630\",\r\n"
      "    \"place_table\": \"0x229d9d0\",\r\n"
      "    \"prepare\": \"0x6fabd0\",\r\n"
      "    \"release\": \"0x6fbc60\",\r\n"
      "    \"take\": \"0x79d4e0\",\r\n"
      "    \"take_callback\": \"0x21d0310\",\r\n"
      "    \"variant_table\": \"0x22c88d8\"\r\n"
      "  },\r\n"
      "  \"take_debut\": \"48 8b c4 4c 89 48 20 48 89 50 10 55 53 41 54 41\",\r\n"
      "  \"signatures\": {\r\n"
      "    \"cargo_table\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 05 ? ? ? ? 48 89 01 48 8d 05 ? ? ? ? 44 89 71 0c 48 83 c1 10 48 "
      "89 59 08\"\r\n"
      "    },\r\n"
      "    \"definition_table\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 05 ? ? ? ? 48 89 07 c7 47 30 00 e0 ab 46\"\r\n"
      "    },\r\n"
      "    \"economy\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"4c 8b 35 ? ? ? ? 49 8b f8\"\r\n"
      "    },\r\n"
      "    \"economy_table\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 05 ? ? ? ? 48 89 01 48 8d 05 ? ? ? ? 44 89 61 0c 4c 89 61 10 4c "
      "89 61 18\"\r\n"
      "    },\r\n"
      "    \"offer_table\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 05 ? ? ? ? 48 89 01 48 8d 41 28 89 79 0c\"\r\n"
      "    },\r\n"
      "    \"place_table\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 05 ? ? ? ? 48 89 07 48 8d 05 ? ? ? ? 48 89 77 48\"\r\n"
      "    },\r\n"
      "    \"take\": {\r\n"
      "      \"kind\": \"debut\",\r\n"
      "      \"pattern\": \"48 8b c4 4c 89 48 20 48 89 50 10 55 53 41 54\"\r\n"
      "    },\r\n"
      "    \"take_callback\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 35 ? ? ? ? 48 b8 ? ? ? ? ? ? ? ? 48 89 35 ? ? ? ?\"\r\n"
      "    },\r\n"
      "    \"variant_table\": {\r\n"
      "      \"kind\": \"reference\",\r\n"
      "      \"pattern\": \"48 8d 05 ? ? ? ? 48 c7 83 ac 01 00 00 00 5c 6a 46 48 89 03 33 c0\"\r\n"
      "    }\r\n"
      "  }\r\n"
      "}\r\n";
  return text;
}

}  // namespace korvalen::plugin::profile
