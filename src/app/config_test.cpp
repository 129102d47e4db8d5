#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "client_state/build_settings.hpp"

namespace korvalen::app {
namespace {

void expect_configuration(const shell::Context& context) {
  EXPECT_EQ(context.identity.version, settings::kVersion);
  EXPECT_EQ(context.identity.identifier, "ro.vovuvizedarizod.ivozuz");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Korvalen Varozur");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(480, 860));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(380, 520));
  EXPECT_TRUE(window.create_at_start);
  EXPECT_EQ(context.plugins.at("updater").at("pubkey"), settings::kUpdatePublicKey);
}

TEST(Configuration, IdentityWindowAndUpdaterKey) {
  expect_configuration(generated_context());
  // The same record when built on its own thread, as the start-up does.
  expect_configuration(build_context());
}

// Width and height of a PNG, from its header chunk; none when the bytes are not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
  if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return std::pair{be32(16), be32(20)};
}

TEST(Configuration, ThePageIsCompiledInWithTheWindowsTitleAndTheIcon) {
  auto context = generated_context();
  auto page = shell::find_file(context.assets, "/" + context.windows[0].page);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(shell::content_type_for(page->path), "text/html");
  EXPECT_NE(page->bytes.find("<title>Korvalen Varozur</title>"), std::string_view::npos);
  EXPECT_NE(page->bytes.find("lang=\"fr\""), std::string_view::npos);
  // Every file the page refers to by an absolute path is served.
  for (const auto& file : context.assets) EXPECT_TRUE(file.path.starts_with("/")) << file.path;

  // The page's logo keeps its full size; the window's icon is the same mark at the icon's size,
  // not the page's picture scaled down at every start.
  auto logo = shell::find_file(context.assets, "/assets/korvalen-mark-WtSMZrXj.png");
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(png_size(logo->bytes), (std::pair<std::uint32_t, std::uint32_t>{1024, 1024}));
  std::string_view icon(reinterpret_cast<const char*>(context.default_window_icon.data()),
                        context.default_window_icon.size());
  EXPECT_EQ(png_size(icon), (std::pair<std::uint32_t, std::uint32_t>{32, 32}));
}

}  // namespace
}  // namespace korvalen::app
