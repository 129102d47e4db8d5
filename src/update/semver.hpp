// Semantic Versioning 2.0.0: strict reading and precedence, with build metadata compared last so
// that two versions differing only there are still ordered (and equal only when identical).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, dot-separated in the text
  std::vector<std::string> build;  // build metadata identifiers
  bool operator==(const SemVer&) const = default;
};

// Reads "1.2.0", "1.2.0-beta.1", "1.2.0+build.5": no leading zeros in numbers, no empty
// identifiers, only [0-9A-Za-z-] in identifiers. Leading "v" characters are not accepted here.
std::optional<SemVer> parse_semver(std::string_view text);

// Drops every leading "v" ("vv1.0.0" -> "1.0.0"), as release texts may carry them.
std::string_view drop_leading_v(std::string_view text);

// The canonical text: major.minor.patch[-pre][+build].
std::string semver_text(const SemVer& version);

// SemVer 2.0.0 precedence; then build metadata: none ranks below any, identifiers compared one
// by one as pre-release identifiers are (numeric ones numerically and below alphanumeric ones,
// alphanumeric ones in ASCII order), a shorter list that is a prefix ranks below.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace korvalen::update
