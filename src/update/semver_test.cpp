/*
 * Tests that parse_semver accepts only strict versions and that semver_text gives each accepted
 * text back unchanged, then walks an ordered chain through compare in both directions.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace korvalen::update {
namespace {

TEST(SemVer, ReadsOnlyStrictVersions) {
  for (const char* good : {"0.1.1", "1.2.0-beta.1", "1.0.0-0A.is.legal", "1.0.0+001",
                           "10.20.30-rc.1+build.5.x-y", "1.0.0-x-y-z.--"}) {
    auto v = parse_semver(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(semver_text(*v), good);
  }
  // Refused: empty text, short or long cores, leading zeros in a core number or numeric
  // pre-release, an empty pre-release, build or identifier, a second "+", a "v", spaces, a
  // non-ASCII letter, letters in the core, a leading "-", and a major beyond 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                          "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a+b", "v1.2.3", " 1.2.3",
                          "1.2.3 ", "1.2.3-é", "a.b.c", "-1.2.3", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  auto v = parse_semver("1.2.3-rc.1+b.7");
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "7"}));
  EXPECT_EQ(drop_leading_v("vv0.2.0"), "0.2.0");
  EXPECT_EQ(drop_leading_v("0.2.0"), "0.2.0");
}

// Only neighbours are compared; "0.2.0-rc.1+b" sits below "0.2.0" because the pre-release decides
// before build metadata, and "+10" sits above "+2" numerically.
TEST(SemVer, PrecedenceThenBuildMetadataLast) {
  // Each version ranks strictly below the next one.
  const char* chain[] = {"0.1.0",       "0.1.1",         "0.1.5",
                         "0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta",
                         "0.2.0-beta",  "0.2.0-beta.2",  "0.2.0-beta.11",
                         "0.2.0-rc.1",  "0.2.0-rc.1+b",  "0.2.0",
                         "0.2.0+1",     "0.2.0+2",       "0.2.0+10",
                         "0.2.0+10.1",  "0.2.0+a",       "0.2.0+b",
                         "0.10.0",      "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]), b = parse_semver(chain[i + 1]);
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << chain[i + 1] << " > " << chain[i];
  }
  for (const char* same : {"0.2.0", "0.2.0-rc.1", "0.2.0+build.7"})
    EXPECT_EQ(compare(*parse_semver(same), *parse_semver(same)), std::strong_ordering::equal);
  // Build identifiers may carry leading zeros: equal values still differ as texts.
  EXPECT_NE(compare(*parse_semver("1.0.0+01"), *parse_semver("1.0.0+1")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace korvalen::update
