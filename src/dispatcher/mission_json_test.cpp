#include "dispatcher/mission_json.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace korvalen::dispatcher {
namespace {

std::expected<std::vector<Mission>, std::string> read(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  return read_dispatcher(*v);
}

TEST(MissionJson, ReadsMissionsInBothForms) {
  auto missions = read(
      R"({"lists":[1],"missions":[{"id":"a","title":"T","fromCity":"paris","cargos":null,"game":null,"other":{}},)"
      R"(["b","ATS","T2","reno",null,null,"vegas","Las Vegas","co",["x","y"],"X",65536]]})");
  ASSERT_TRUE(missions.has_value()) << missions.error();
  ASSERT_EQ(missions->size(), 2u);
  EXPECT_EQ((*missions)[0].game, std::nullopt);
  EXPECT_TRUE((*missions)[0].cargos.empty());
  EXPECT_EQ((*missions)[0].from_city, "paris");
  EXPECT_EQ((*missions)[1].game, Game::Ats);
  EXPECT_EQ((*missions)[1].to_city_label, "Las Vegas");
  EXPECT_EQ((*missions)[1].cargos, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ((*missions)[1].distance_km, 65536u);
  EXPECT_TRUE(read(R"([[]])").has_value()) << "a one-element array form";
  // What the client does not read may repeat keys: the page's lists, a mission's extra member.
  auto repeats = read(
      R"({"lists":{"k":1,"k":2},"lists":[],"missions":[{"id":"a","title":"T","other":{"x":1,"x":2},"other":0}]})");
  ASSERT_TRUE(repeats.has_value()) << repeats.error();
  EXPECT_EQ((*repeats)[0].id, "a");
}

TEST(MissionJson, OneBadMissionSpoilsTheAnswer) {
  for (std::string_view bad : {
           R"({"missions":[{"id":"a","title":"T"},{"id":"b"}]})",
           R"({"missions":[{"id":"a","title":"T","game":"EUT2"}]})",
           R"({"missions":[{"id":"a","title":"T","fromCity":3}]})",
           R"({"missions":[{"id":"a","title":"T","distanceKm":-1}]})",
           R"({"missions":[{"id":"a","title":"T","distanceKm":1.5}]})",
           R"({"missions":[{"id":"a","title":"T","distanceKm":4294967296}]})",
           R"({"missions":[{"id":"a","title":"T","id":"b"}]})",
           R"({"missions":[["a",null,"T"]]})",
           R"({"other":[]})",
       }) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
  EXPECT_EQ(read(R"({"missions":[{"id":"a"}]})").error(), "missing field `title`");
  EXPECT_EQ(read(R"({"missions":[{"id":"a","title":"T","id":"b"}]})").error(),
            "duplicate field `id`");
  EXPECT_EQ(read(R"({"missions":[],"missions":[]})").error(), "duplicate field `missions`");
}

TEST(MissionJson, AnswerShapes) {
  EXPECT_EQ(dispatch_result_json({DispatchMode::Pending, std::nullopt}), R"({"mode":"pending"})");
  EXPECT_EQ(dispatch_result_json({DispatchMode::None, std::nullopt}), R"({"mode":"none"})");
  EXPECT_EQ(
      dispatch_result_json({DispatchMode::Live, PlacedOffer{"a", "b", "c", std::nullopt, ""}}),
      R"({"mode":"live","source":"a","target":"b","cargo":"c","distanceKm":null,"saveName":""})");
  EXPECT_EQ(
      dispatch_result_json(
          {DispatchMode::Save, PlacedOffer{"s.p", "t.l", "beef", 466, "Ma \"partie\""}}),
      R"({"mode":"save","source":"s.p","target":"t.l","cargo":"beef","distanceKm":466,"saveName":"Ma \"partie\""})");
  EXPECT_EQ(dispatch_error_json(to_dispatch_error(NotText{})),
            R"({"code":"not_text","message":"La sauvegarde n'est pas au format texte."})");
  EXPECT_EQ(to_dispatch_error(NoSave{}).code, "no_save");
  EXPECT_EQ(to_dispatch_error(Unusable{"x"}), (DispatchError{"unusable", "x"}));
}

}  // namespace
}  // namespace korvalen::dispatcher
