// Reading the update endpoint's release description.
#include "update/release.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"

namespace korvalen::update {
namespace {

bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A key the description reads may be given once only; keys it does not read may repeat.
std::expected<std::optional<std::string>, std::string> optional_string(const json::Value& object,
                                                                       const char* key) {
  if (json::repeated(object, key)) return std::unexpected(fmt::format("duplicate field `{}`", key));
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected(fmt::format("`{}`: {}", key, json::invalid_type(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  if (!digits_at(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits_at(t, 5, 2, month) ||
      t[7] != '-' || !digits_at(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits_at(t, 11, 2, hour) || t[13] != ':' || !digits_at(t, 14, 2, minute) || t[16] != ':' ||
      !digits_at(t, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  std::size_t at = 19;
  if (t[at] == '.') {
    std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at >= t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int off_hour, off_minute;
  return at + 6 == t.size() && digits_at(t, at + 1, 2, off_hour) && t[at + 3] == ':' &&
         digits_at(t, at + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

std::expected<Release, std::string> read_release(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value& root = *parsed;
  if (!root.is_object()) return std::unexpected(json::invalid_type(root, "a release description"));

  Release release;
  // `name` means the same as `version`; when both are there, `version` is the one read, unless
  // it is null, which counts as absent.
  auto version_member = root.find("version");
  bool has_version = (version_member != root.end() && !version_member->is_null()) ||
                     json::repeated(root, "version");
  const char* version_key = has_version ? "version" : "name";
  auto version_text = optional_string(root, version_key);
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return std::unexpected(std::string("missing field `version`"));
  auto semver = parse_semver(drop_leading_v(**version_text));
  if (!semver)
    return std::unexpected(fmt::format("`version`: not a semantic version: {}", **version_text));
  release.semver = *semver;
  release.version = semver_text(*semver);

  auto notes = optional_string(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = *notes;
  auto pub_date = optional_string(root, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date))
    return std::unexpected(fmt::format("`pub_date`: not an RFC 3339 date-time: {}", **pub_date));
  release.pub_date = *pub_date;

  if (json::repeated(root, "platforms"))
    return std::unexpected(std::string("duplicate field `platforms`"));
  if (auto platforms = root.find("platforms"); platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return std::unexpected(json::invalid_type(*platforms, "a map of platforms"));
    if (const auto& twice = platforms->get_ref<const json::Value::object_t&>().repeated;
        !twice.empty())
      return std::unexpected(fmt::format("`platforms`: duplicate field `{}`", twice.front()));
    std::map<std::string, PackageRef> entries;
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      if (!it->is_object())
        return std::unexpected(
            fmt::format("`platforms.{}`: {}", it.key(), json::invalid_type(*it, "a platform")));
      auto url = optional_string(*it, "url");
      auto signature = optional_string(*it, "signature");
      if (!url) return std::unexpected(url.error());
      if (!signature) return std::unexpected(signature.error());
      if (!*url)
        return std::unexpected(fmt::format("`platforms.{}`: missing field `url`", it.key()));
      if (!*signature)
        return std::unexpected(fmt::format("`platforms.{}`: missing field `signature`", it.key()));
      entries[it.key()] = PackageRef{**url, **signature};
    }
    release.platforms = std::move(entries);
  } else {
    auto url = optional_string(root, "url");
    auto signature = optional_string(root, "signature");
    if (!url) return std::unexpected(url.error());
    if (!signature) return std::unexpected(signature.error());
    if (!*url) return std::unexpected(std::string("missing field `url`"));
    if (!*signature) return std::unexpected(std::string("missing field `signature`"));
    release.package = PackageRef{**url, **signature};
  }
  return release;
}

std::optional<PackageRef> choose_package(const Release& release,
                                         std::span<const std::string_view> keys) {
  if (!release.platforms) return release.package;
  for (auto key : keys)
    if (auto it = release.platforms->find(std::string(key)); it != release.platforms->end())
      return it->second;
  return std::nullopt;
}

}  // namespace korvalen::update
