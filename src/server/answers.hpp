// The tracker's answer records: Me (who the token belongs to) and Summary with its RecentJob
// list, read strictly from the answer's text in their object or array form. A reading error
// describes the fault and, where it lies in the text, its line and column.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_state/records.hpp"

namespace korvalen::server {

struct Me {
  std::string name;
  std::optional<std::string> avatar_url;
  bool operator==(const Me&) const = default;
};

// "missing field `name` at line 1 column 2", "expected value at line 1 column 1", ...
std::expected<Me, std::string> read_me(std::string_view text);
std::expected<Summary, std::string> read_summary(std::string_view text);

// For callers that decode their own records from a parsed answer (the dispatcher's): where a
// value sits in the text, as the steps from the top value down (a member name or an index).
struct PathStep {
  std::string key;  // member name; empty with `index` set for an array element
  std::optional<std::size_t> index;
};
// " at line {} column {}" of the last byte of the value at `path`, or empty when not found.
std::string place_of(std::string_view text, const std::vector<PathStep>& path);

}  // namespace korvalen::server
