// The plugin's reading of the request line, its result line and the settings rule.
#include "lib/mission_files.hpp"

#include <gtest/gtest.h>

namespace korvalen::plugin {
namespace {

TEST(ParseRequestLine, ReadsTheEightFields) {
  auto r = parse_request_line("m-1 calais lyon apples,milk tradeaux - +0042 prendre\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "m-1");
  EXPECT_EQ(r->from_city, "calais");
  EXPECT_EQ(r->to_city, "lyon");
  EXPECT_EQ(r->cargos, (std::vector<std::string>{"apples", "milk"}));
  EXPECT_EQ(r->from_company, "tradeaux");
  EXPECT_EQ(r->to_company, "");
  EXPECT_EQ(r->distance, 42);
  EXPECT_TRUE(r->take);

  auto bare = parse_request_line("m-1 calais lyon - - - - -");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->cargos.empty());
  EXPECT_EQ(bare->from_company, "");
  EXPECT_FALSE(bare->distance);
  EXPECT_FALSE(bare->take);
}

TEST(ParseRequestLine, DistanceAndTakeTokensThatAreNotNumbersOrPrendre) {
  struct Case {
    std::string distance;
    std::optional<std::uint16_t> expected;
  };
  for (const auto& c : std::vector<Case>{{"0", 0}, {"00017", 17}, {"65535", 65535},
                                         {"65536", std::nullopt}, {"-", std::nullopt},
                                         {"abc", std::nullopt}, {"+", std::nullopt},
                                         {"-3", std::nullopt}, {"1e3", std::nullopt}}) {
    auto r = parse_request_line("m calais lyon - - - " + c.distance + " Prendre");
    ASSERT_TRUE(r) << c.distance;
    EXPECT_EQ(r->distance, c.expected) << c.distance;
    EXPECT_FALSE(r->take);
  }
}

TEST(ParseRequestLine, RefusesAnythingButOneValidLine) {
  for (std::string text : {
           "m calais lyon - - - -",                    // seven fields
           "m calais lyon - - - - - extra",            // nine
           "m calais lyon apples, - - - -",            // empty last cargo piece
           "m calais lyon ,apples - - - -",            // empty first piece
           "m calais lyon a,,b - - - -",
           "m caf\xc3\xa9 lyon - - - - -",             // accented letter
           "m/1 calais lyon - - - - -",
           "",
           "   \n",
       }) {
    EXPECT_FALSE(parse_request_line(text)) << text;
  }
  // Unicode white space separates tokens as well: a no-break space makes a ninth token.
  EXPECT_FALSE(parse_request_line("m calais\xc2\xa0x lyon - - - - -"));
  EXPECT_TRUE(parse_request_line("m\xe2\x80\x83" "calais lyon - - - - -"));
}

TEST(ParseRequestLine, RoundTripsTheFormatter) {
  MissionRequest r;
  r.id = "A_1.b";
  r.from_city = "calais";
  r.to_city = "lyon";
  r.to_company = "itcc";
  r.cargos = {"x"};
  r.distance = 65535;
  auto line = format_request_line(r);
  ASSERT_TRUE(line);
  auto back = parse_request_line(*line);
  ASSERT_TRUE(back);
  EXPECT_EQ(format_request_line(*back), line);
}

TEST(FormatResultLine, WritesBothShapes) {
  EXPECT_EQ(format_result_line(MissionSuccess{"m", "a.b", "c.d", "Apples"}), "m ok a.b c.d Apples\n");
  EXPECT_EQ(format_result_line(MissionRefusal{"m", "deux\nlignes\r\n"}),
            "m refused deux lignes\r \n");
}

TEST(SettingsAllowTruckersmp, OnlyTheExactWordsOnOneLine) {
  EXPECT_TRUE(settings_allow_truckersmp("truckersmp autoriser\n"));
  EXPECT_TRUE(settings_allow_truckersmp("  truckersmp autoriser \r\n"));
  EXPECT_TRUE(settings_allow_truckersmp("x\ntruckersmp autoriser"));
  EXPECT_FALSE(settings_allow_truckersmp("Truckersmp autoriser\n"));
  EXPECT_FALSE(settings_allow_truckersmp("truckersmp  autoriser\n"));
  EXPECT_FALSE(settings_allow_truckersmp("truckersmp proteger\n"));
  EXPECT_FALSE(settings_allow_truckersmp(""));
  EXPECT_EQ(settings_line(true), "truckersmp proteger\n");
  EXPECT_TRUE(settings_allow_truckersmp(settings_line(false)));
}

}  // namespace
}  // namespace korvalen::plugin
