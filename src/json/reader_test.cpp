#include "json/reader.hpp"

#include <array>

#include <gtest/gtest.h>

namespace korvalen::json {
namespace {

TEST(JsonReader, AcceptsOneValueWithWhiteSpace) {
  auto v = parse_strict(" \t\r\n{\"a\":[1,2.5,\"x\"]}\n ");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["a"][1].get<double>(), 2.5);
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneValue) {
  for (std::string_view bad : {"", "{} {}", "{}x", "\xEF\xBB\xBF{}", "{\"a\":1,}", "[1,]", "nul",
                               "{\"a\":1,\"a\":2}", "/*c*/{}", "{\"a\":\"\x01\"}"}) {
    EXPECT_FALSE(parse_strict(bad).has_value()) << bad;
  }
}

TEST(JsonReader, FaultPlaceAndDuplicateName) {
  auto v = parse_strict("{\n  \"a\": tru\n}");
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().find("at line 2 column"), std::string::npos) << v.error();
  auto d = parse_strict("{\"x\":{\"name\":1,\"name\":2}}");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), "duplicate field `name`");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_strict("[{\"name\":1},{\"name\":2}]").has_value());
}

TEST(JsonReader, RecordFieldsBothForms) {
  static constexpr std::array<Field, 2> kFields{{{"name"}, {"avatarUrl", false}}};
  auto object = *parse_strict("{\"avatarUrl\":null,\"extra\":[{}],\"name\":\"Ana\"}");
  auto f = record_fields(object, "struct Me", kFields, 2);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ((*f)[0]->get<std::string>(), "Ana");
  EXPECT_TRUE((*f)[1]->is_null());

  auto missing = record_fields(*parse_strict("{\"avatarUrl\":\"u\"}"), "struct Me", kFields, 2);
  EXPECT_EQ(missing.error(), "missing field `name`");
  auto length = record_fields(*parse_strict("[\"Ana\",null,3]"), "struct Me", kFields, 2);
  EXPECT_EQ(length.error(), "invalid length 3, expected struct Me with 2 elements");
  auto type = record_fields(*parse_strict("\"Ana\""), "struct Me", kFields, 2);
  EXPECT_EQ(type.error(), "invalid type: string \"Ana\", expected struct Me");
}

TEST(JsonReader, IntegerRules) {
  auto u = [](std::string_view t, std::uint64_t max) { return as_uint(*parse_strict(t), max); };
  EXPECT_EQ(*u("4294967295", 4294967295u), 4294967295u);
  EXPECT_FALSE(u("4294967296", 4294967295u).has_value());
  EXPECT_FALSE(u("-1", 100).has_value());
  EXPECT_FALSE(u("1.0", 100).has_value());
  EXPECT_FALSE(u("1e2", 1000).has_value());
  EXPECT_EQ(*u("18446744073709551615", UINT64_MAX), UINT64_MAX);
  auto i = as_int(*parse_strict("-2147483649"), INT32_MIN, INT32_MAX);
  EXPECT_FALSE(i.has_value());
  EXPECT_EQ(*as_f32(*parse_strict("7")), 7.0f);
  EXPECT_EQ(*as_f32(*parse_strict("0.1")), 0.1f);
}

}  // namespace
}  // namespace korvalen::json
