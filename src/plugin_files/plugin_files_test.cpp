// The client's request writer, result reader and settings writer, over real files.
#include "plugin_files/plugin_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/file_fixtures.hpp"

namespace korvalen::plugin_files {
namespace {

MissionRequest sample() {
  MissionRequest r;
  r.id = "m-17";
  r.from_city = "calais";
  r.from_company = "tradeaux";
  r.to_city = "lyon";
  r.cargos = {"apples", "milk"};
  r.distance = 0;
  r.take = true;
  return r;
}

TEST(FormatMissionLine, WritesFieldsInLineOrder) {
  EXPECT_EQ(format_mission_line(sample()), "m-17 calais lyon apples,milk tradeaux - 0 prendre\n");
  MissionRequest bare = sample();
  bare.cargos.clear();
  bare.from_company.clear();
  bare.distance.reset();
  bare.take = false;
  EXPECT_EQ(format_mission_line(bare), "m-17 calais lyon - - - - -\n");
}

TEST(FormatMissionLine, RefusesFieldsBreakingTheCharacterRule) {
  auto with = [](auto change) {
    MissionRequest r = sample();
    change(r);
    return format_mission_line(r);
  };
  EXPECT_FALSE(with([](MissionRequest& r) { r.id = "m 17"; }));
  EXPECT_FALSE(with([](MissionRequest& r) { r.id = "m/17"; }));
  EXPECT_FALSE(with([](MissionRequest& r) { r.id.clear(); }));
  EXPECT_FALSE(with([](MissionRequest& r) { r.to_city.clear(); }));
  EXPECT_FALSE(with([](MissionRequest& r) { r.cargos = {"apples", ""}; }));
  EXPECT_FALSE(with([](MissionRequest& r) { r.cargos = {"a,b"}; }));
  EXPECT_FALSE(with([](MissionRequest& r) { r.to_company = "caf\xc3\xa9"; }));
}

TEST(ParseMissionResult, ReadsOnlyOneValidLineForThisMission) {
  struct Case {
    std::string text;
    std::optional<ResultAnswer> answer;
  };
  const std::vector<Case> cases = {
      {"m-17 ok tradeaux.calais itcc.lyon Apples\n",
       ResultPlaced{"tradeaux.calais", "itcc.lyon", "Apples"}},
      {"  m-17 ok a.b c.d e \r\n", ResultPlaced{"a.b", "c.d", "e"}},
      {"m-17 ok a.b c.d", std::nullopt},
      {"m-17 ok a.b c.d e f", std::nullopt},
      {"m-17 ok a.b  c.d e", std::nullopt},
      {"m-17 refused plus de place\n",
       ResultRefused{"Le jeu n'a pas pu inscrire la mission : plus de place."}},
      {"m-17 refused  x", ResultRefused{"Le jeu n'a pas pu inscrire la mission :  x."}},
      {"m-17 refused\n", std::nullopt},
      {"m-17 refused ", std::nullopt},
      {"m-17 maybe a b c", std::nullopt},
      {"m-18 ok a.b c.d e", std::nullopt},
      {"M-17 refused non", std::nullopt},
      {"m-17", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mission_result(c.text, "m-17"), c.answer) << c.text;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvalen-plugin-files-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(FilesTest, SettingsFileIsCreatedWithParentsAndReplaced) {
  auto folder = dir_ / "Documents" / "Euro Truck Simulator 2";
  ASSERT_TRUE(write_settings_file(folder, true));
  EXPECT_EQ(read(folder / "korvalen-reglages.txt"), "truckersmp proteger\n");
  ASSERT_TRUE(write_settings_file(folder, false));
  EXPECT_EQ(read(folder / "korvalen-reglages.txt"), "truckersmp autoriser\n");
}

TEST_F(FilesTest, SettingsFileErrorIsReported) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "blocker") << "x";
  auto result = write_settings_file(dir_ / "blocker" / "game", true);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

// The plugin may open the request file at any moment: a reader that opened the previous request
// still reads it whole, the new line appears whole under the name, and no temporary file stays.
TEST_F(FilesTest, RequestFileIsReplacedWholeNeverTruncated) {
  std::filesystem::create_directories(dir_);
  const auto request = dir_ / "korvalen-mission.txt";
  std::ofstream(request) << "m-1 a b - - - - -\n";
#if !defined(_WIN32)
  // Windows refuses to replace a file that a reader holds open without delete sharing, as the
  // standard library's streams open it; there the reader is left out.
  std::ifstream earlier(request, std::ios::binary);
#endif

  ASSERT_TRUE(write_mission_request(dir_, "m-2 c d - - - - prendre\n"));
#if !defined(_WIN32)
  std::stringstream seen;
  seen << earlier.rdbuf();
  EXPECT_EQ(seen.str(), "m-1 a b - - - - -\n");
#endif
  EXPECT_EQ(read(request), "m-2 c d - - - - prendre\n");
  ASSERT_TRUE(write_mission_request(dir_, "m-3 e f - - - - -\n"));
  EXPECT_EQ(read(request), "m-3 e f - - - - -\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"korvalen-mission.txt"});

  // The folder is never created for a request, and a failed write leaves nothing behind.
  auto missing = write_mission_request(dir_ / "absent", "m-4 a b - - - - -\n");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
}

TEST_F(FilesTest, ResultFileIsReadOnceAndKept) {
  std::filesystem::create_directories(dir_);
  EXPECT_FALSE(read_mission_result_file(dir_, "m-1"));
  std::ofstream(dir_ / "korvalen-mission-result.txt") << "m-1 ok a.b c.d e\n";
  EXPECT_EQ(read_mission_result_file(dir_, "m-1"), ResultAnswer(ResultPlaced{"a.b", "c.d", "e"}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "korvalen-mission-result.txt"));
  std::ofstream(dir_ / "korvalen-mission-result.txt") << "m-1 refused \xff\xfe\n";
  EXPECT_FALSE(read_mission_result_file(dir_, "m-1"));
  // A terabyte where the answer should be (a damaged disk) is no answer, and is never read.
  ASSERT_TRUE(
      platform::make_sparse_file(dir_ / "korvalen-mission-result.txt", std::uint64_t{1} << 40));
  EXPECT_FALSE(read_mission_result_file(dir_, "m-1"));
}

}  // namespace
}  // namespace korvalen::plugin_files
