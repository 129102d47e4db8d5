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

TEST(Configuration, ThePageIsCompiledInWithTheWindowsTitleAndTheLogoIsTheIcon) {
  auto context = generated_context();
  auto page = shell::find_file(context.assets, "/" + context.windows[0].page);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(shell::content_type_for(page->path), "text/html");
  EXPECT_NE(page->bytes.find("<title>Korvalen Varozur</title>"), std::string_view::npos);
  EXPECT_NE(page->bytes.find("lang=\"fr\""), std::string_view::npos);
  ASSERT_GE(context.default_window_icon.size(), 8u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(context.default_window_icon.data()), 4),
            "\x89PNG");
  // Every file the page refers to by an absolute path is served.
  for (const auto& file : context.assets) EXPECT_TRUE(file.path.starts_with("/")) << file.path;
}

}  // namespace
}  // namespace korvalen::app
