// Base64: the standard's test vectors, binary bytes, and every non-canonical text refused.
#include "text/base64.hpp"

#include <gtest/gtest.h>

namespace korvalen::text {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string_view bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    EXPECT_EQ(decode_base64(c.text), std::string(c.bytes)) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    EXPECT_EQ(decode_base64(encode_base64(all.substr(0, n))), all.substr(0, n)) << n;
  }
  EXPECT_EQ(encode_base64("\xFB\xFF"), "+/8=");
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  const std::string_view refused[] = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Z===",      // too much padding
      "Zg==Zg==",  // padding in the middle
      "Zm=v",      // "=" inside a group
      "Zm9v\n",    // white space
      "Zm 9v",     //
      "Zm9-",      // another alphabet
      "not base64 at all!",
  };
  for (auto text : refused) EXPECT_FALSE(decode_base64(text)) << text;
}

}  // namespace
}  // namespace korvalen::text
