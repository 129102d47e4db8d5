// Unicode white space: the whole set and its near misses, splitting and trimming.
#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace korvalen::text {
namespace {

TEST(WhiteSpace, IsExactlyTheUnicodeWhiteSpaceSet) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Zero-width space, the Mongolian vowel separator, the byte-order mark, controls and marks
  // that look like gaps are not white space.
  const char32_t other[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,  0xA1,
                            0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : white) {
    std::string s;
    append_utf8(s, c);
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(white_space_length(s + "x"), s.size()) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : other) {
    std::string s;
    append_utf8(s, c);
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(white_space_length(s), 0u) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(white_space_length("\xE2\x80"), 0u);  // a cut-off sequence is no white space
}

TEST(WhiteSpace, SplitsAndTrimsOnEveryWhiteSpaceCharacter) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line = "\xE2\x80\xA8";
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(" a\tb" + nbsp + "c" + ideographic + ideographic + "d "),
            (V{"a", "b", "c", "d"}));
  EXPECT_EQ(split_white_space(" \n" + nbsp), V{});
  EXPECT_EQ(split_white_space("été"), V{"été"});

  const std::string padded = nbsp + " \t x y" + line + ideographic + "\r\n";
  EXPECT_EQ(trim_white_space(padded), "x y");
  EXPECT_EQ(trim_white_space_start(padded), "x y" + line + ideographic + "\r\n");
  EXPECT_EQ(trim_white_space(" \t" + nbsp), "");
  // The last bytes of a longer character are not white space of their own: "à" ends in A0.
  EXPECT_EQ(trim_white_space("voil\xC3\xA0"), "voil\xC3\xA0");
}

}  // namespace
}  // namespace korvalen::text
