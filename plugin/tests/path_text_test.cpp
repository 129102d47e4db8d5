// The plugin's path text on Windows, where names are UTF-16 and may hold a surrogate that has no
// partner (NTFS allows it): the standard library's u8string() throws on such a name, and an
// exception inside the game's process would end the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/files.hpp"
#include "text/utf8.hpp"

namespace korvalen::plugin {
namespace {

TEST(PathText, UnpairedSurrogatesBecomeReplacementCharacters) {
  const struct {
    std::wstring name;
    std::string text;
  } cases[] = {
      {L"C:\\Users\\Zo\u00e9\\Documents", "C:\\Users\\Zo\xC3\xA9\\Documents"},
      {L"\u20ac \u4e2d", "\xE2\x82\xAC \xE4\xB8\xAD"},
      {L"a\xD83D\xDE9A.json", "a\xF0\x9F\x9A\x9A.json"},    // a pair: one character
      {L"odd\xD800.json", "odd\xEF\xBF\xBD.json"},          // a high one alone
      {L"odd\xDC00\xD800", "odd\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high: two
      {L"end\xD83D", "end\xEF\xBF\xBD"},                    // cut at the end
      {L"", ""},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path(c.name);
    EXPECT_EQ(path_text(path), c.text);
    EXPECT_TRUE(text::is_valid_utf8(path_text(path)));
  }
  EXPECT_ANY_THROW((void)std::filesystem::path(L"odd\xD800").u8string());  // what it avoids
}

}  // namespace
}  // namespace korvalen::plugin
