// Tests of UTF-8 handling, white-space splitting and keys.
#include "economy/text.hpp"

#include <gtest/gtest.h>

namespace korvalen::plugin::economy {
namespace {

std::string lossy(std::string_view bytes) {
  return decode_lossy_utf8({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(Text, LossyDecodingReplacesEachInvalidSequence) {
  EXPECT_EQ(lossy("Düsseldorf"), "Düsseldorf");
  EXPECT_EQ(lossy("a\xff"
                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, then the next byte stands on its own.
  EXPECT_EQ(lossy("\xE2\x82"
                  "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy("\xC0\xAF"
                  "é€𝄞"),
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "é€𝄞");
}

TEST(Text, KeysKeepAsciiLettersAndDigitsLowerCased) {
  EXPECT_EQ(to_key("Saint-Étienne_2"), "sainttienne2");
  EXPECT_EQ(to_key("A.B"), "ab");
}

}  // namespace
}  // namespace korvalen::plugin::economy
