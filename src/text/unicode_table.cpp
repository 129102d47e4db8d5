// Looking up the generated property table; see unicode_table.hpp.
#include "text/unicode_table.hpp"

#include <algorithm>

namespace korvalen::text {

bool is_non_printing_or_combining(char32_t c) {
  const auto ranges = non_printing_or_combining_ranges();
  // The first range that ends at or after `c`; `c` is in it when it starts at or before `c`.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                             [](const CodeRange& r, char32_t v) { return r.last < v; });
  return it != ranges.end() && it->first <= c;
}

}  // namespace korvalen::text
