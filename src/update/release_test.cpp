/*
 * Tests read_release and choose_package on whole answer bodies, and is_rfc3339_date_time on single
 * strings. Each reading test parses raw JSON text, checks the fields that came out, then asks
 * choose_package which package this client takes with the default kPlatformKeys order.
 */
#include "update/release.hpp"

#include <gtest/gtest.h>

namespace korvalen::update {
namespace {

TEST(Release, ReadsTheFullDescription) {
  // The "v" prefix is dropped from version, the fractional seconds stay in pub_date as given, and
  // the unread "extra" array is ignored.
  auto release = read_release(
      R"({"version":"v0.2.0","notes":"Corrections","pub_date":"2026-03-05T18:04:09.123Z",
    "platforms":{"linux-x86_64":{"url":"https://x/l","signature":"s0"},
                 "windows-x86_64":{"url":"https://x/w.zip","signature":"s1"},
                 "windows-x86_64-nsis":{"url":"https://x/n.exe","signature":"s2"}},
    "extra":[1,2]})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->notes, "Corrections");
  EXPECT_EQ(release->pub_date, "2026-03-05T18:04:09.123Z");
  // The linux-x86_64 entry is passed over because no key in kPlatformKeys names it.
  auto chosen = choose_package(*release);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->url, "https://x/n.exe");  // the NSIS key comes first
  EXPECT_EQ(chosen->signature, "s2");
}

TEST(Release, PlatformChoiceAndTopLevelPackage) {
  // Both leading "v" characters go and the pre-release stays; only the plain windows key is
  // present, so the second key of kPlatformKeys matches.
  auto only_plain = read_release(
      R"({"name":"vv1.0.0-rc.1","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})");
  ASSERT_TRUE(only_plain) << only_plain.error();
  EXPECT_EQ(only_plain->version, "1.0.0-rc.1");  // `name` stands for `version`
  EXPECT_EQ(choose_package(*only_plain)->url, "https://x/w");
  // A null `version` counts as absent, so `name` gives the version.
  auto null_version =
      read_release(R"({"version":null,"name":"0.3.0","url":"https://x/p","signature":"s"})");
  ASSERT_TRUE(null_version) << null_version.error();
  EXPECT_EQ(null_version->version, "0.3.0");
  // With version null and no name there is nothing to read the version from, and the error names
  // the missing field.
  EXPECT_EQ(read_release(R"({"version":null,"url":"https://x/p","signature":"s"})").error(),
            "missing field `version`");
  // Members it does not read may repeat their keys.
  EXPECT_TRUE(read_release(
      R"({"version":"0.3.0","url":"https://x/p","signature":"s","meta":{"a":1,"a":2},"meta":0})"));

  // A platforms map holding none of this client's keys gives no package, and there is no top-level
  // url and signature to fall back on.
  auto other_system = read_release(
      R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://x/m","signature":"s"}}})");
  ASSERT_TRUE(other_system);
  EXPECT_FALSE(choose_package(*other_system));

  auto top =
      read_release(R"({"version":"1.0.0","url":"https://x/p","signature":"s","pub_date":null})");
  ASSERT_TRUE(top);
  EXPECT_EQ(choose_package(*top)->url, "https://x/p");
  EXPECT_FALSE(top->pub_date);
}

TEST(Release, RefusesBrokenAnswers) {
  // In order: not an object, no version or name, a two-part version, a number as version, url or
  // signature missing at top level or in a platform entry, a platform entry that is a string,
  // platforms as an array even beside a usable top-level package, a non-RFC 3339 date, notes as a
  // number, repeated read keys even when the first is null, and text after the object.
  const char* bad[] = {
      R"([])",
      R"({"notes":"x","url":"https://x","signature":"s"})",
      R"({"version":"0.2","url":"https://x","signature":"s"})",
      R"({"version":2,"url":"https://x","signature":"s"})",
      R"({"version":"0.2.0","url":"https://x"})",
      R"({"version":"0.2.0","signature":"s"})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x"}}})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":"https://x"}})",
      R"({"version":"0.2.0","platforms":[],"url":"https://x","signature":"s"})",
      R"({"version":"0.2.0","pub_date":"5 mars 2026","url":"https://x","signature":"s"})",
      R"({"version":"0.2.0","notes":7,"url":"https://x","signature":"s"})",
      R"({"version":"0.2.0","version":"0.3.0","url":"https://x","signature":"s"})",
      R"({"version":null,"version":"0.3.0","url":"https://x","signature":"s"})",
      R"({"version":"0.2.0","url":"https://x","url":"https://y","signature":"s"})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"},"windows-x86_64":{"url":"https://y","signature":"s"}}})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s","signature":"t"}}})",
      R"({"version":"0.2.0","url":"https://x","signature":"s"} trailing)",
  };
  for (const char* body : bad) EXPECT_FALSE(read_release(body)) << body;
}

TEST(Release, Rfc3339DateTimes) {
  // Lowercase t and z, the 2024 leap day, a leap second 60 with a fraction, and nine fraction
  // digits are accepted.
  for (const char* good :
       {"2026-03-05T18:04:09Z", "2026-03-05t18:04:09z", "2024-02-29T00:00:00+01:00",
        "2026-12-31T23:59:60.5-05:30", "2026-03-05T18:04:09.000000001Z"})
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  // Refused: empty text, no time, no offset, a space as separator, 29 February 2025, month 13, 31
  // April, hour 24, minute 60, a dot without digits, an offset without colon, offset hour 24, and
  // text after the offset.
  for (const char* bad :
       {"", "2026-03-05", "2026-03-05T18:04:09", "2026-03-05 18:04:09Z", "2025-02-29T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-03-05T24:00:00Z",
        "2026-03-05T18:60:00Z", "2026-03-05T18:04:09.Z", "2026-03-05T18:04:09+0100",
        "2026-03-05T18:04:09+24:00", "2026-03-05T18:04:09Zx"})
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

}  // namespace
}  // namespace korvalen::update
