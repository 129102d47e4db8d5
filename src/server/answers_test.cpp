#include "server/answers.hpp"

#include <gtest/gtest.h>

namespace korvalen::server {
namespace {

TEST(ReadMe, ObjectAndArrayForms) {
  EXPECT_EQ(read_me(R"({"name":"Ana","avatarUrl":null,"role":{"x":[1,2]}})").value(),
            (Me{"Ana", std::nullopt}));
  EXPECT_EQ(read_me(R"( ["Ana","https://a/b.png"] )").value(), (Me{"Ana", "https://a/b.png"}));
  EXPECT_EQ(read_me(R"(["Ana",null])").value(), (Me{"Ana", std::nullopt}));
  EXPECT_EQ(read_me(R"({"avatarUrl":"u","name":"Zoé"})").value(), (Me{"Zoé", "u"}));
  // Members it does not read may repeat, and so may keys inside them.
  EXPECT_EQ(read_me(R"({"name":"Ana","meta":{"a":1,"a":2},"meta":[]})").value(),
            (Me{"Ana", std::nullopt}));
}

TEST(ReadMe, FaultsNameTheProblemAndItsPlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"avatarUrl":null})", "missing field `name` at line 1 column 18"},
      {"{\n  \"x\": 1\n}", "missing field `name` at line 3 column 1"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","avatarUrl":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 28"},
      {R"(["a"])", "invalid length 1, expected struct Me with 2 elements at line 1 column 5"},
      {R"(["a",null,1])",
       "invalid length 3, expected struct Me with 2 elements at line 1 column 12"},
      {R"("Ana")", "invalid type: string \"Ana\", expected struct Me at line 1 column 5"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 23"},
      {R"({"avatarUrl":null,"x":{"avatarUrl":1},"avatarUrl":null})",
       "duplicate field `avatarUrl` at line 1 column 55"},
      {R"({"name":"a"} x)", "invalid literal at line 1 column 14"},
      {"<!doctype html><html></html>", "invalid literal at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto me = read_me(c.text);
    ASSERT_FALSE(me.has_value()) << c.text;
    EXPECT_EQ(me.error(), c.error) << c.text;
  }
}

TEST(ReadSummary, RecordsAndTheirOptionalMembers) {
  auto s = read_summary(R"({"deliveries":4294967295,"distanceKm":12,"recent":[
      {"cargoName":"Bois","sourceCity":"Lyon","destinationCity":"Brest","status":"delivered","distanceKm":null},
      ["Acier","Caen","Nice","cancelled",812.5]],"extra":[],"extra":{"k":1,"k":2}})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->deliveries, 4294967295u);
  EXPECT_EQ(s->distance_km, 12.0);
  EXPECT_FALSE(s->vtc_name.has_value());
  ASSERT_EQ(s->recent.size(), 2u);
  EXPECT_EQ(s->recent[0], (RecentJob{"Bois", "Lyon", "Brest", "delivered", std::nullopt}));
  EXPECT_EQ(s->recent[1], (RecentJob{"Acier", "Caen", "Nice", "cancelled", 812.5}));

  auto array_form = read_summary(R"([3,1.5,"Korvalen",[]])");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->vtc_name, "Korvalen");
  EXPECT_TRUE(array_form->recent.empty());
}

TEST(ReadSummary, RefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"deliveries":1,"distanceKm":2})", "missing field `recent` at line 1 column 31"},
      {R"({"deliveries":-1,"distanceKm":2,"recent":[]})",
       "invalid value: integer `-1`, out of range at line 1 column 16"},
      {R"({"deliveries":4294967296,"distanceKm":2,"recent":[]})",
       "invalid value: integer `4294967296`, out of range at line 1 column 24"},
      {R"({"deliveries":1.0,"distanceKm":2,"recent":[]})",
       "invalid type: floating point `1`, expected an unsigned integer at line 1 column 17"},
      {R"({"deliveries":1e2,"distanceKm":2,"recent":[]})",
       "invalid type: floating point `100`, expected an unsigned integer at line 1 column 17"},
      {R"({"deliveries":1,"distanceKm":"2","recent":[]})",
       "invalid type: string \"2\", expected a number at line 1 column 32"},
      {R"({"deliveries":1,"distanceKm":2,"recent":null})",
       "invalid type: null, expected a sequence at line 1 column 44"},
      {R"({"deliveries":1,"distanceKm":2,"recent":[["a","b","c","d"]]})",
       "invalid length 4, expected struct RecentJob with 5 elements at line 1 column 58"},
      {R"({"deliveries":1,"distanceKm":2,"recent":[{"cargoName":"a","sourceCity":"b","destinationCity":"c"}]})",
       "missing field `status` at line 1 column 97"},
      {"{\"deliveries\":1,\"distanceKm\":2,\"recent\":[\n[\"a\",\"b\",\"c\",7,null]]}",
       "invalid type: integer `7`, expected a string at line 2 column 14"},
      {R"([1,2,null])",
       "invalid length 3, expected struct Summary with 4 elements at line 1 column 10"},
      {R"({"deliveries":1,"distanceKm":2,"recent":[{"cargoName":"a","sourceCity":"b","destinationCity":"c","status":"s","status":"t"}]})",
       "duplicate field `status` at line 1 column 123"},
  };
  for (const auto& c : cases) {
    auto s = read_summary(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvalen::server
