#include "dispatcher/text_saves.hpp"

#include <gtest/gtest.h>

#include "platform/file_fixtures.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::dispatcher {
namespace {

TEST(TextSaves, RewritesEverySettingLine) {
  test_support::TempDir docs;
  struct Case {
    std::string before, after;
  } cases[] = {
      {"uset a \"1\"\r\n  uset g_save_format \"0\" # x\r\nuset b\r\n",
       "uset a \"1\"\r\nuset g_save_format \"2\"\r\nuset b\r\n"},
      {"uset g_save_format \"0\"\nuset g_save_format \"2\"",
       "uset g_save_format \"2\"\nuset g_save_format \"2\""},
      {"\xE2\x80\x83uset g_save_format 1\n#uset g_save_format \"0\"\nuset g_save_format\t\"0\"\n",
       "uset g_save_format \"2\"\n#uset g_save_format \"0\"\nuset g_save_format\t\"0\"\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::write_file(docs / "config.cfg", c.before).has_value());
    auto r = enable_text_saves(false, docs.path());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(platform::read_file(docs / "config.cfg").value(), c.after);
  }
}

TEST(TextSaves, Refusals) {
  test_support::TempDir docs;
  EXPECT_EQ(enable_text_saves(true, docs.path()).error(),
            "Fermez le jeu d'abord : il réécrit ses réglages en se fermant.");
  const std::string missing =
      "Fichier config.cfg du jeu introuvable : lancez le jeu une première fois.";
  EXPECT_EQ(enable_text_saves(false, std::nullopt).error(), missing);
  EXPECT_EQ(enable_text_saves(false, docs.path()).error(), missing);
  std::filesystem::create_directory(docs / "config.cfg");
  EXPECT_EQ(enable_text_saves(false, docs.path()).error(), missing);
  std::filesystem::remove(docs / "config.cfg");

  const std::string without = "uset g_lang \"fr\"\nuset g_save_formatx 1\n";
  ASSERT_TRUE(platform::write_file(docs / "config.cfg", without).has_value());
  EXPECT_EQ(enable_text_saves(false, docs.path()).error(),
            "Réglage g_save_format absent de config.cfg.");
  EXPECT_EQ(platform::read_file(docs / "config.cfg").value(), without);

  ASSERT_TRUE(platform::write_file(docs / "config.cfg", "uset g_save_format \xC3(\n").has_value());
  EXPECT_TRUE(enable_text_saves(false, docs.path())
                  .error()
                  .starts_with("Lecture de config.cfg impossible : "));

  // A damaged disk's settings of a terabyte are refused unread and left as they are.
  ASSERT_TRUE(platform::make_sparse_file(docs / "config.cfg", std::uint64_t{1} << 40).has_value());
  EXPECT_EQ(enable_text_saves(false, docs.path()).error(),
            "Lecture de config.cfg impossible : fichier trop volumineux (plus de 16777216 octets)");
  EXPECT_EQ(std::filesystem::file_size(docs / "config.cfg"), std::uint64_t{1} << 40);
}

// The settings are replaced whole or not at all: the new text goes through a temporary file
// beside them, and what an earlier failed switch left there goes at the next one.
TEST(TextSaves, SettingsReplacedWholeOrNotAtAll) {
  const std::string before = "uset g_lang \"fr\"\r\nuset g_save_format \"0\"\r\n";
  const std::string after = "uset g_lang \"fr\"\r\nuset g_save_format \"2\"\r\n";
  test_support::TempDir docs;
  const auto config = docs / "config.cfg";
  const auto next = docs / "config.cfg.korvalen.tmp";

  ASSERT_TRUE(platform::write_file(config, before).has_value());
  ASSERT_TRUE(platform::write_file(next, std::string(4096, 'x')).has_value());
  auto switched = enable_text_saves(false, docs.path());
  ASSERT_TRUE(switched.has_value()) << switched.error();
  EXPECT_EQ(platform::read_file(config).value(), after);
  EXPECT_FALSE(std::filesystem::exists(next));

  // A temporary file that cannot be written (a folder in its place, as a full disk would refuse
  // it) fails the switch and leaves the settings as they were.
  ASSERT_TRUE(platform::write_file(config, before).has_value());
  std::filesystem::create_directory(next);
  ASSERT_TRUE(platform::write_file(next / "held", "").has_value());
  EXPECT_TRUE(enable_text_saves(false, docs.path())
                  .error()
                  .starts_with("Écriture de config.cfg impossible : "));
  EXPECT_EQ(platform::read_file(config).value(), before);
}

#if !defined(_WIN32)
// Settings kept elsewhere and linked into the game's folder, readable by their player only: the
// switch lands in the file that the link leads to, and the link and the mode stay.
TEST(TextSaves, LinkedPrivateSettingsStayLinkedAndPrivate) {
  namespace fs = std::filesystem;
  test_support::TempDir docs;
  fs::create_directory(docs / "kept");
  const auto kept = docs / "kept" / "config.cfg";
  ASSERT_TRUE(platform::write_file(kept, "uset g_save_format \"0\"\n").has_value());
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(kept, owner_only);
  fs::create_symlink(kept, docs / "config.cfg");

  auto switched = enable_text_saves(false, docs.path());
  ASSERT_TRUE(switched.has_value()) << switched.error();
  EXPECT_EQ(platform::read_file(kept).value(), "uset g_save_format \"2\"\n");
  EXPECT_EQ(fs::read_symlink(docs / "config.cfg"), kept);
  EXPECT_EQ(fs::status(kept).permissions(), owner_only);
}
#endif

}  // namespace
}  // namespace korvalen::dispatcher
