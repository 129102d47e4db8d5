// The expansion of %NAME% references in a text, by the rule Windows applies to registry strings
// of the expandable kind, for the systems and the test doubles that have no such function of
// their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalen::platform {

// Each %NAME% whose variable `lookup` knows becomes its value; a name it does not know and an
// empty name ("%%") stay as written with both their signs, and the text goes on after them; a
// lone percent sign stays too.
template <typename Lookup>
std::string expand_percent_variables(std::string_view text, const Lookup& lookup) {
  std::string out;
  while (!text.empty()) {
    std::size_t open = text.find('%');
    std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, open);
    std::string name(text.substr(open + 1, close - open - 1));
    std::optional<std::string> value;
    if (!name.empty()) value = lookup(name);
    if (value)
      out += *value;
    else
      out += text.substr(open, close - open + 1);
    text.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace korvalen::platform
