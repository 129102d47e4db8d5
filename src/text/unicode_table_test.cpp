// The property table generated from the Unicode Character Database.
#include "text/unicode_table.hpp"

#include <gtest/gtest.h>

namespace korvalen::text {
namespace {

TEST(UnicodeTable, MarksWhatDoesNotPrintAndCombiningMarks) {
  const char32_t escaped[] = {
      0x00,   0x1F,   0x7F,     0x9F,      // controls
      0xA0,   0x2000, 0x3000,              // separators other than the blank
      0x2028, 0x2029,                      // line and paragraph separators
      0xAD,   0x200B, 0xFEFF,   0xE0001,   // format characters
      0x0301, 0x0981, 0x0903,   0x20DD,    // combining marks: Mn, Mn (Bengali), Mc, Me
      0x0378, 0x0379, 0x2FFFF,  0xE0080,   // unassigned
      0xFDD0, 0xFFFE, 0x10FFFF,            // non-characters
      0xD800, 0xDFFF,                      // surrogates
      0xE000, 0xF8FF, 0xF0000,  0x10FFFD,  // private use
  };
  const char32_t plain[] = {
      0x20,   'a',    '~',    0xA1,   0xE9,    0x0391,  0x0980,  0x0985,  0x20AC,
      0x4E00, 0x9FFF, 0xAC00, 0xFFFD, 0x1F69A, 0x20000, 0x2A6DF, 0x1D11E,
  };
  for (char32_t c : escaped)
    EXPECT_TRUE(is_non_printing_or_combining(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c : plain)
    EXPECT_FALSE(is_non_printing_or_combining(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(UnicodeTable, RangesAreSortedAndDisjoint) {
  const auto ranges = non_printing_or_combining_ranges();
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    // Adjacent ranges would have been written as one.
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1);
    }
  }
  EXPECT_EQ(ranges.back().last, 0x10FFFFu);
}

}  // namespace
}  // namespace korvalen::text
