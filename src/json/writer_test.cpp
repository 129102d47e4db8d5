#include "json/writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvalen::json {
namespace {

std::string f32(float v) {
  std::string out;
  write_f32(out, v);
  return out;
}
std::string f64(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

TEST(JsonWriter, Float32Forms) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {88.0f, "88.0"},
      {0.000125f, "0.000125"},
      {1e13f, "1e+13"},
      {2.5e-7f, "2.5e-7"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {12.25f, "12.25"},
      {90.0f, "90.0"},
      {0.1f, "0.1"},
      {16777217.0f, "16777216.0"},  // not representable: nearest float
      {1e12f, "1000000000000.0"},
      {9.99e12f, "9990000000000.0"},
      {1.5e13f, "1.5e+13"},
      {1e-6f, "0.000001"},
      {1.25e-6f, "0.00000125"},
      {9.9e-7f, "9.9e-7"},
      {-3.75f, "-3.75"},
      {123456.79f, "123456.79"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.4e-45f, "1e-45"},
      {100.0f, "100.0"},
      {1.0f / 3.0f, "0.33333334"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.text;
}

TEST(JsonWriter, NonFiniteIsNull) {
  EXPECT_EQ(f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(f32(-std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(f32(std::nanf("")), "null");
  EXPECT_EQ(f64(std::nan("")), "null");
}

TEST(JsonWriter, Float64Forms) {
  EXPECT_EQ(f64(1234.5), "1234.5");
  EXPECT_EQ(f64(0.1), "0.1");
  EXPECT_EQ(f64(-12345.678901234), "-12345.678901234");
  EXPECT_EQ(f64(1e16), "1e+16");
  EXPECT_EQ(f64(1e15), "1000000000000000.0");
  EXPECT_EQ(f64(0.00001), "0.00001");
  EXPECT_EQ(f64(0.000001), "1e-6");
  // A float widened to double keeps its own digits, not the float's short ones.
  EXPECT_EQ(f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(JsonWriter, StringEscapes) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  std::string out;
  write_string(out, all_controls);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
            "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  out.clear();
  write_string(out,
               "a\"b\\c/d\x7f"
               "Calais → Douvres é");
  EXPECT_EQ(out,
            "\"a\\\"b\\\\c/d\x7f"
            "Calais → Douvres é\"");
}

TEST(JsonWriter, CommasAndNesting) {
  std::string out;
  Writer w(out);
  w.begin_object().key("a").i64(-5).key("b").begin_array().u64(1).boolean(true).null().end_array();
  w.key("c").begin_object().end_object().key("d").raw("{\"x\":1}").end_object();
  EXPECT_EQ(out, "{\"a\":-5,\"b\":[1,true,null],\"c\":{},\"d\":{\"x\":1}}");
}

}  // namespace
}  // namespace korvalen::json
