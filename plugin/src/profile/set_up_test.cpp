// The profile set-up over a synthetic game image and a real profile folder.
#include "profile/set_up.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "lib/process_posix.hpp"
#include "platform/file_fixtures.hpp"
#include "profile/profile.hpp"
#include "testing/synthetic_image.hpp"
#include "testing/test_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvalen::plugin::profile {
namespace {

using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SetUpTest : public ::testing::Test {
 protected:
  SetUpTest() : game_(test_support::make_game_image(0x10000, 0x0badf00d)) {
    process_.main_base = game_.image.base();
    folder_ = dir_.path() / "Euro Truck Simulator 2";
  }
  std::optional<GameAddresses> run(std::string_view code = "ETS2") {
    lines_.clear();
    return set_up_profile(process_, code, folder_,
                          [&](std::string_view line) { lines_.emplace_back(line); });
  }
  void drop(const std::string& name, const Profile& p) {
    write_file(folder_ / "korvalen-profils" / name, write_profile(p));
  }
  korvalen::test_support::TempDir dir_;
  test_support::GameImage game_;
  HostProcess process_;
  std::filesystem::path folder_;
  std::vector<std::string> lines_;
};

TEST_F(SetUpTest, RefindsWithTheCompiledInProfileSavesAndThenRecognises) {
  auto first = run();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->addresses, game_.addresses);
  EXPECT_EQ(first->take_start, game_.take_start);
  auto saved = folder_ / "korvalen-profils" / "ets2-0badf00d.json";
  EXPECT_THAT(
      lines_,
      ElementsAre("profil ETS2 retrouvée depuis 1.61.1.1 (adresses retrouvées par signatures)",
                  "profil retrouvé enregistré dans " + path_text(saved)));
  auto text = read_file(saved);
  auto p = parse_profile(text);
  ASSERT_TRUE(p);
  EXPECT_EQ(text, write_profile(*p));
  EXPECT_EQ(p->exe, (Exe{0x0badf00d, game_.layout.size}));

  auto second = run();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->addresses, game_.addresses);
  EXPECT_THAT(lines_, ElementsAre("profil ETS2 retrouvée depuis 1.61.1.1 (reconnu)"));
}

TEST_F(SetUpTest, FolderFilesComeFirstAndBadOnesAreLogged) {
  drop("ats.json", [&] {
    auto p = test_support::profile_for(game_, "ats");
    p.jeu = "ATS";
    return p;
  }());
  drop("upper.JSON", test_support::profile_for(game_, "majuscules"));
  write_file(folder_ / "korvalen-profils" / "broken.json", "{\"jeu\": ");
  drop("a.json", test_support::profile_for(game_, "fichier-a"));
  drop("b.json", test_support::profile_for(game_, "fichier-b"));
  // Whichever of a.json and b.json is listed last is tried first.
  std::string last;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "korvalen-profils")) {
    auto name = entry.path().filename().string();
    if (name == "a.json" || name == "b.json") last = name;
  }
  auto r = run();
  ASSERT_TRUE(r);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_THAT(lines_[0], HasSubstr("broken.json : profil illisible : "));
  EXPECT_EQ(lines_[1], std::string("profil ETS2 ") +
                           (last == "a.json" ? "fichier-a" : "fichier-b") + " (reconnu)");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "korvalen-profils" / "ets2-0badf00d.json"));
}

// Dropped-in files that are no profile: a terabyte of a damaged disk is refused unread, and the
// reader's fault, which quotes the bytes it stopped at (here inside "é"), reaches the game's
// log as valid UTF-8 without them.
TEST_F(SetUpTest, UnreadableProfilesAreLoggedWithoutTheirBytes) {
  write_file(folder_ / "korvalen-profils" / "cut.json",
             "{\"jeu\":\"Fret - Br\xC3\xA8me\"\xC3\xA9}");
  ASSERT_TRUE(platform::make_sparse_file(folder_ / "korvalen-profils" / "huge.json",
                                         std::uint64_t{1} << 40));
  auto r = run();
  ASSERT_TRUE(r);  // the compiled-in profile still serves
  for (const auto& line : lines_) EXPECT_TRUE(text::is_valid_utf8(line)) << line;
  EXPECT_THAT(lines_, ::testing::Contains(path_text(folder_ / "korvalen-profils" / "huge.json") +
                                          " : fichier trop volumineux (plus de 4194304 octets)"));
  EXPECT_THAT(lines_, ::testing::Contains(
                          path_text(folder_ / "korvalen-profils" / "cut.json") +
                          " : profil illisible : [json.exception.parse_error.101] parse error at "
                          "line 1, column 23: syntax error while parsing object - invalid "
                          "literal; expected '}'"));
}

TEST_F(SetUpTest, FailuresAreLogLines) {
  EXPECT_FALSE(run("ATS"));
  EXPECT_THAT(lines_, ElementsAre("version du jeu non prise en charge (exécutable du 0xbadf00d, " +
                                  std::to_string(game_.layout.size) +
                                  " octets) : aucun profil pour ce jeu : aucune mission ne sera "
                                  "inscrite dans le jeu"));

  write_file(folder_ / "korvalen-profils", "a file where the folder should be");
  EXPECT_TRUE(run());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_THAT(lines_[1], HasSubstr("profil retrouvé non enregistré : "));

  std::vector<std::uint8_t> not_an_image(4096, 0);
  process_.main_base = reinterpret_cast<std::uint64_t>(not_an_image.data());
  EXPECT_FALSE(run());
  EXPECT_THAT(lines_,
              ElementsAre("en-tête de l'exécutable illisible : rien ne sera écrit dans le jeu"));

  process_.main_base.reset();
  EXPECT_FALSE(run());
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace korvalen::plugin::profile
