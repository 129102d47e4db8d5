// The release description that the tracker server's update endpoint answers with, read strictly:
// a version (from `version`, or `name`), optional notes and publication date, and the package
// address and signature per platform or for every platform.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/semver.hpp"

namespace korvalen::update {

struct PackageRef {
  std::string url;
  std::string signature;  // base64 of a whole minisign signature file
};

struct Release {
  std::string version;  // canonical text, leading "v" characters dropped
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // an RFC 3339 date-time, as given
  std::optional<std::map<std::string, PackageRef>> platforms;
  std::optional<PackageRef> package;  // the top-level url and signature, when both are there
};

// This client's platform keys, most wanted first.
inline constexpr std::string_view kPlatformKeys[] = {"windows-x86_64-nsis", "windows-x86_64"};

// The whole answer must be one JSON object; other keys are ignored.
std::expected<Release, std::string> read_release(std::string_view body);

// The package for this client: the first platform key present when `platforms` is there, else
// the top-level one; none when neither fits.
std::optional<PackageRef> choose_package(const Release& release,
                                         std::span<const std::string_view> keys = kPlatformKeys);

// "2026-03-05T18:04:09Z", "2026-03-05t18:04:09.5+01:00": full date, time and offset, in range.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace korvalen::update
