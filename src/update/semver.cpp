// Semantic versions: reading, canonical text and precedence.
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace korvalen::update {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Letters are ASCII only, so a byte of a multi-byte character such as "é" fails; empty text fails
// too, which is how empty identifiers are rejected.
bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Rejects a leading zero except in "0" itself, and text too large for 64 bits, which from_chars
// reports as an error: "99999999999999999999" exceeds 18446744073709551615.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part and keeps empty ones: "a..b" gives "a", "", "b", and "" gives
// one empty part, so callers catch empty identifiers through their character checks.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(separator, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// numeric_strict rejects all-digit identifiers with a leading zero, as pre-release ones must not
// have them; "0A" still passes because it is not all digits.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numeric_strict) {
  std::vector<std::string> out;
  for (auto part : split(text, '.')) {
    if (!identifier_chars(part)) return std::nullopt;
    if (numeric_strict && all_digits(part) && part.size() > 1 && part[0] == '0')
      return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Compared by value without overflow: strip leading zeros (build metadata may carry them).
    auto strip = [](const std::string& s) {
      auto first = s.find_first_not_of('0');
      return first == std::string::npos ? std::string_view() : std::string_view(s).substr(first);
    };
    auto x = strip(a), y = strip(b);
    // Length decides first: "10" against "2" is two digits to one, so greater, without parsing a
    // number that could overflow.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (auto c = x.compare(y); c != 0) return c <=> 0;
    return a.size() <=>
           b.size();  // equal values: fewer leading zeros first, so only equal texts tie
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing identifier decides; when one list is a prefix of the other the shorter ranks
// below, so "alpha" < "alpha.1", and two empty lists tie.
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

// The build part is cut at the first "+" before any "-" is sought, so a hyphen in "+build.5.x-y"
// never starts a pre-release; then the first "-" starts it, and "1.0.0-x-y-z.--" keeps its later
// hyphens inside identifiers.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  // Exactly three parts are needed; "-1.2.3" leaves an empty core here and fails.
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string_view drop_leading_v(std::string_view text) {
  auto first = text.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Identifiers are stored as written and core numbers have no leading zeros, so the text of a
// parsed version equals the text it was read from.
std::string semver_text(const SemVer& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.pre.empty()) out += "-" + join(version.pre);
  if (!version.build.empty()) out += "+" + join(version.build);
  return out;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the same version without one.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Reached with both lists empty or both non-empty; two empty ones tie and fall through to build
  // metadata.
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // An empty build list is a prefix of any other, so "0.2.0" ranks below "0.2.0+1".
  return compare_lists(a.build, b.build);
}

}  // namespace korvalen::update
