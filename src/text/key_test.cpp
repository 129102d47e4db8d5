// Comparison keys.
#include "text/key.hpp"

#include <gtest/gtest.h>

namespace korvalen::text {
namespace {

TEST(NormaliseKey, KeepsAsciiLettersAndDigitsLowerCased) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Le Havre", "lehavre"},
      {"le_havre", "lehavre"},
      {"A.B", "ab"},
      {"Saint-Étienne_2", "sainttienne2"},
      {"Zürich", "zrich"},
      {"", ""},
      {"-- ", ""},
      {"Cargo 40ft", "cargo40ft"},
      {"ABCxyz09", "abcxyz09"},
      {"Saint-Étienne 2", "sainttienne2"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_key(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvalen::text
