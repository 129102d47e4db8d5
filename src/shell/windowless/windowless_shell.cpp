// The shell without a window: no toolkit to start, no window to open and no page to serve. It
// runs the set-up hook, then keeps the process alive for the background threads until the
// process is ended from outside. Windows uses it until its web view exists; the start-up tests
// use it wherever no window can be shown.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "shell/shell.hpp"

namespace korvalen::shell {

struct Backend {};

App::~App() = default;

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->paths_ = paths_;
  app->link_opener_ = link_opener_;
  app->handler_ = std::move(handler_);
  app->setup_ = std::move(setup_);
  app->backend_ = std::make_unique<Backend>();
  return app;
}

int App::run() {
  if (setup_) {
    if (auto done = setup_(*this); !done)
      fail_fast(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                            done.error()));
  }
  // No window can close, so nothing here ends the loop: the process ends from outside.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace korvalen::shell
