// UTF-8: the lossy decoding's replacement rule, validation, and decoding and encoding one code
// point at a time.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace korvalen::text {
namespace {

const std::string r = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalMalformedSubpartOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Besan\xC3\xA7on \xE2\x86\x92 \xF0\x9F\x9A\x9A",
       "Besan\xC3\xA7on \xE2\x86\x92 \xF0\x9F\x9A\x9A"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut off at the end
      {"\xE2\x82", r},  // cut off after two of three bytes
      {"\xE2\x82"
       "A",
       r + "A"},  // broken by an ASCII byte, which stands on its own
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},  // broken by the start of a good sequence
      {"\xF0\x9F\x9A"
       "A",
       r + "A"},
      {"\xC0\xAF", r + r},                  // overlong: no well-formed start, each byte alone
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},                  // a byte that never starts a sequence
      {"\x80\xBF", r + r},                  // lone continuation bytes
      {"\xC0\xAF"
       "é€𝄞",
       r + r + "é€𝄞"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, DecodesAndEncodesEachLengthAtItsBounds) {
  const char32_t values[] = {0x0,    0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                             0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  const std::size_t lengths[] = {1, 1, 2, 2, 3, 3, 3, 3, 3, 4, 4};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    std::string encoded = "x";
    append_utf8(encoded, values[i]);
    ASSERT_EQ(encoded.size(), 1 + lengths[i]) << std::hex << static_cast<std::uint32_t>(values[i]);
    auto decoded = code_point_at(encoded, 1);
    ASSERT_TRUE(decoded) << std::hex << static_cast<std::uint32_t>(values[i]);
    EXPECT_EQ(decoded->value, values[i]);
    EXPECT_EQ(decoded->length, lengths[i]);
    EXPECT_TRUE(is_valid_utf8(encoded));
  }
  EXPECT_FALSE(code_point_at("\xE2\x82", 0));
  EXPECT_FALSE(code_point_at("abc", 3));
}

}  // namespace
}  // namespace korvalen::text
