// File names with accents and other scripts survive the trip between the UTF-8 text of the
// system's answers and a path, on every system.
#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace korvalen::platform {
namespace {

TEST(Utf8Paths, TextAndPathsConvertWithoutChangingAName) {
  for (std::u8string text :
       {std::u8string(u8"C:/Jeux/Étape 東京/steam"), std::u8string(u8"plain"), std::u8string()}) {
    std::string utf8(text.begin(), text.end());
    EXPECT_EQ(utf8_path(utf8), std::filesystem::path(text)) << utf8;
    EXPECT_EQ(path_utf8(std::filesystem::path(text)), utf8);
    EXPECT_EQ(path_utf8(utf8_path(utf8)), utf8);
  }
}

}  // namespace
}  // namespace korvalen::platform
