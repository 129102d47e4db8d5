// Unicode character properties that the client needs, read from the Unicode Character Database
// at build time (unicode_table.cmake writes the table from UnicodeData.txt).
#pragma once

#include <span>

namespace korvalen::text {

struct CodeRange {
  char32_t first, last;
};

// The sorted, disjoint ranges of code points that do not print or are combining marks: the
// general categories Cc, Cf, Cs, Co and Cn (unassigned, non-characters included), the separators
// Zs (but the blank), Zl and Zp, and the marks Mn, Mc and Me.
std::span<const CodeRange> non_printing_or_combining_ranges();

// True for a code point of those ranges; a debug text writes these as \u{...}.
bool is_non_printing_or_combining(char32_t c);

}  // namespace korvalen::text
