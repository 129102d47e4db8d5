// Profile reading, offsets, take bytes, and the pretty form that the compiled-in text follows.
#include "profile/profile.hpp"

#include <gtest/gtest.h>

namespace korvalen::plugin::profile {
namespace {

TEST(Profile, CompiledInTextIsThePrettyFormWithCrLf) {
  auto p = parse_profile(compiled_in_profile_text());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->jeu, "ETS2");
  EXPECT_EQ(p->exe, (Exe{0x6ab3c451, 60334080}));
  EXPECT_EQ(p->signatures.size(), 9u);
  auto a = parse_addresses(*p);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[AddressName::economy], 0x3045760u);
  EXPECT_EQ((*a)[AddressName::release], 0x6fbc60u);
  ASSERT_TRUE(parse_take_start(p->take_debut));
  std::string crlf;
  for (char c : write_profile(*p) + "\n") {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(crlf, compiled_in_profile_text());
}

TEST(Profile, ExeMayBeNullOrMissingAndUnknownKeysAreIgnored) {
  const std::string rest =
      R"("adresses": {}, "take_debut": "", "signatures": {}, "autre": [1])";
  for (std::string exe : {"", R"("exe": null,)"}) {
    auto p = parse_profile(R"({"jeu": "ATS", "version": "v", )" + exe + rest + "}");
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->exe);
  }
  auto written = write_profile(*parse_profile(R"({"jeu": "ATS", "version": "é", )" + rest + "}"));
  EXPECT_NE(written.find("\"exe\": null"), std::string::npos);
  EXPECT_NE(written.find("\"version\": \"é\""), std::string::npos);
}

TEST(Profile, ReadErrorsCarryTheReaderMessage) {
  for (std::string text : {"{", "[]", R"({"version": "v", "adresses": {}, "take_debut": "", "signatures": {}})",
                           R"({"jeu": "ETS2", "version": "v", "exe": {"timestamp": -1, "size": 1}, "adresses": {}, "take_debut": "", "signatures": {}})",
                           R"({"jeu": "ETS2", "version": "v", "adresses": {"take": 5}, "take_debut": "", "signatures": {}})"}) {
    auto p = parse_profile(text);
    ASSERT_FALSE(p) << text;
    EXPECT_FALSE(p.error().empty());
  }
  EXPECT_EQ(parse_profile(R"({"version": "v"})").error(), "missing field `jeu`");
}

TEST(Profile, OffsetTexts) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  for (const auto& c : std::vector<Case>{{"0x230d050", 0x230d050},
                                         {"  0x10 ", 0x10},
                                         {"ff", 0xff},
                                         {"0x+1A", 0x1a},
                                         {"0000000000000000001", 1},
                                         {"ffffffffffffffff", ~0ull},
                                         {"0X10", std::nullopt},
                                         {"1ffffffffffffffff", std::nullopt},
                                         {"0x", std::nullopt},
                                         {"+", std::nullopt},
                                         {"", std::nullopt},
                                         {"12 3", std::nullopt},
                                         {"+0x1", std::nullopt}}) {
    EXPECT_EQ(parse_offset(c.text), c.value) << c.text;
  }
}

TEST(Profile, TakeStartNeedsExactlySixteenBytes) {
  std::string sixteen = "48 8b c4 4c 89 48 20 48 89 50 10 55 53 41 54 41";
  EXPECT_TRUE(parse_take_start(sixteen));
  EXPECT_FALSE(parse_take_start(sixteen.substr(0, sixteen.size() - 3)));  // 15 bytes
  EXPECT_FALSE(parse_take_start(sixteen + " 00"));
  EXPECT_FALSE(parse_take_start("48 8b c4 4c 89 48 20 48 89 50 10 55 53 41 54 ?"));
  EXPECT_FALSE(parse_take_start(""));
}

}  // namespace
}  // namespace korvalen::plugin::profile
