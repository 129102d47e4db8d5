// The configuration record and the thread that builds it.
#include "app/config.hpp"

#include <fmt/format.h>

#include "app/identity.hpp"
#include "app/window_icon.hpp"
#include "client_state/build_settings.hpp"
#include "platform/thread.hpp"
#include "platform/window_icon.hpp"

namespace korvalen::app {

shell::Context generated_context() {
  shell::Context context;
  context.identity = {std::string(settings::kVersion), std::string(kIdentifier)};
  context.windows.push_back(shell::WindowConfig{
      .label = "main",
      .page = "index.html",
      .title = std::string(kProductName),
      .width = 480,
      .height = 860,
      .min_width = 380,
      .min_height = 520,
      .create_at_start = true,
  });
  context.plugins["updater"]["pubkey"] = std::string(settings::kUpdatePublicKey);
  context.assets = page_assets();
  // The program's own icon resource where it has one (Windows); elsewhere the logo made for it.
  context.default_window_icon_pixels = platform::default_window_icon();
  auto icon = window_icon_png();
  context.default_window_icon = {reinterpret_cast<const unsigned char*>(icon.data()), icon.size()};
  return context;
}

shell::Context build_context() {
  shell::Context context;
  auto done = platform::run_on_sized_thread("config-builder", 8 * 1024 * 1024,
                                            [&] { context = generated_context(); });
  if (!done)
    shell::fail_fast(fmt::format("unable to create thread with 8MiB stack: {}", done.error()));
  return context;
}

}  // namespace korvalen::app
