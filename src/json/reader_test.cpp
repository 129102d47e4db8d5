#include "json/reader.hpp"

#include <array>

#include <gtest/gtest.h>

#include "tests/support/json_printer.hpp"

namespace korvalen::json {
namespace {

TEST(JsonReader, AcceptsOneValueWithWhiteSpace) {
  auto v = parse_strict(" \t\r\n{\"a\":[1,2.5,\"x\"]}\n ");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["a"][1].get<double>(), 2.5);
  // Every kind of value, nested, as nlohmann's own reader gives it.
  const char* all =
      R"({"n":null,"t":true,"f":false,"i":-12,"u":18446744073709551615,"d":1e-3,"s":"é\n\u00e9",)"
      R"("a":[[],{},[{"k":[1,{"x":"y"}]}]],"o":{"p":{"q":[null]}},"e":""})";
  auto parsed = parse_strict(all);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, Value::parse(all));
  EXPECT_EQ(parsed->dump(), Value::parse(all).dump());
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneValue) {
  for (std::string_view bad : {"", "{} {}", "{}x", "\xEF\xBB\xBF{}", "{\"a\":1,}", "[1,]", "nul",
                               "/*c*/{}", "{\"a\":\"\x01\"}"}) {
    EXPECT_FALSE(parse_strict(bad).has_value()) << bad;
  }
}

TEST(JsonReader, FaultPlace) {
  auto v = parse_strict("{\n  \"a\": tru\n}");
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().find("at line 2 column"), std::string::npos) << v.error();
}

// The reader's own message quotes the bytes it last read, cut wherever it stopped (inside "é"
// here) and holding " - " of their own: the reason keeps none of them, so the error is valid
// UTF-8 whatever the input.
TEST(JsonReader, FaultReasonsHoldNoneOfTheInput) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"missions\":[{\"title\":\"Fret - Br\xC3\xA8me\"\xC3\xA9}]}",
       "invalid literal at line 1 column 38"},
      {"[\"a - b\",\"c - \xC3\xA9\xFF\"]",
       "invalid string: ill-formed UTF-8 byte at line 1 column 17"},
      {"{\"a\" - 1}", "invalid number; expected digit after '-' at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

// A repeated key is no fault of the text: the object keeps the last value (as a browser does)
// and remembers the repeat, at whatever depth, for the records that read that key.
TEST(JsonReader, RepeatedKeysAreKeptAndRemembered) {
  auto v = parse_strict(R"({"x":{"name":1,"name":2,"name":3},"y":[{"a":1,"b":2,"a":{}}],"x2":1})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["x"]["name"], 3);
  EXPECT_TRUE(repeated((*v)["x"], "name"));
  EXPECT_EQ((*v)["x"].get_ref<const Value::object_t&>().repeated, std::vector<std::string>{"name"});
  EXPECT_TRUE(repeated((*v)["y"][0], "a"));
  EXPECT_FALSE(repeated((*v)["y"][0], "b"));
  EXPECT_FALSE(repeated(*v, "x"));
  EXPECT_FALSE(repeated((*v)["y"], "a"));
  // The same key in sibling objects is no repeat; a copy keeps what its original knew.
  auto siblings = *parse_strict(R"([{"name":1},{"name":2}])");
  EXPECT_FALSE(repeated(siblings[0], "name"));
  Value copy = (*v)["x"];
  EXPECT_TRUE(repeated(copy, "name"));
}

// Every level is one array or object; beyond the limit the fault says so and where (a syntax
// fault met before it comes first), and a value at the limit is accepted and written back out.
TEST(JsonReader, NestingIsBounded) {
  auto nested = [](std::size_t levels, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  auto at_limit = parse_strict(nested(kMaxNesting, "[", "]"));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->dump(), nested(kMaxNesting, "[", "]"));
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {nested(kMaxNesting + 1, "[", "]"), "nesting deeper than 256 levels at line 1 column 257"},
      {nested(100000, "[", "]"), "nesting deeper than 256 levels at line 1 column 257"},
      {nested(kMaxNesting + 1, "{\"k\":", "}"),
       "nesting deeper than 256 levels at line 1 column 1281"},
      {"{\"a\":\"[[[[\\\"{{\",\n\"b\":" + nested(kMaxNesting, "[", "]") + "}",
       "nesting deeper than 256 levels at line 2 column 260"},
      {"[tru" + nested(100000, "[", "]"), "invalid literal at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_FALSE(v.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(v.error(), c.error) << c.text.substr(0, 40);
  }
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

// A record refuses a repeat of a field it reads, and only that: unknown members may repeat,
// and so may keys of values nested inside an unknown member.
TEST(JsonReader, RecordFieldsRefuseOnlyARepeatedField) {
  static constexpr std::array<Field, 2> kFields{{{"name"}, {"avatarUrl", false}}};
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"name":"Ana","name":"Bo"})", "duplicate field `name`"},
      {R"({"name":"Ana","avatarUrl":null,"avatarUrl":"u"})", "duplicate field `avatarUrl`"},
      {R"({"avatarUrl":null,"avatarUrl":"u"})", "duplicate field `avatarUrl`"},
      {R"({"name":"Ana","meta":1,"meta":2})", nullptr},
      {R"({"name":"Ana","meta":{"a":1,"a":2}})", nullptr},
      {R"({"name":"Ana","meta":[{"name":1,"name":2}]})", nullptr},
  };
  for (const auto& c : cases) {
    auto value = parse_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    auto f = record_fields(*value, "struct Me", kFields, 2);
    if (c.error) {
      ASSERT_FALSE(f.has_value()) << c.text;
      EXPECT_EQ(f.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(f.has_value()) << c.text << ": " << f.error();
      EXPECT_EQ((*f)[0]->get<std::string>(), "Ana");
    }
  }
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

// A failed comparison of JSON values shows their text, even of a string built in code that is
// not UTF-8 (nlohmann's own output would throw in the middle of the failure message).
TEST(JsonReader, TestsPrintValuesAsTheirText) {
  EXPECT_EQ(testing::PrintToString(Value::parse(R"({"a":[1,"x"],"b":null})")),
            R"({"a":[1,"x"],"b":null})");
  EXPECT_EQ(testing::PrintToString(Value::array({"ok", "\xff"})), "[\"ok\",\"\xEF\xBF\xBD\"]");
  EXPECT_EQ(testing::PrintToString(nlohmann::json::object({{"k", "\xc3"}})),
            "{\"k\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace korvalen::json
