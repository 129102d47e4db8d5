// What the window test programs share: the GTK shell's window over one page of the program's own,
// with the command trace on, so the test reads on standard error what reached the program.
#pragma once

#include <cstdio>
#include <string_view>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace korvalen::shell::testing {

// Runs the window named `title` over `page` until it is closed; `name` is the program's, for its
// identifier and its messages. Gives the event loop's exit code, or 1 when the window cannot be
// made.
inline int run_page_window(const char* name, const char* title, int height, std::string_view page,
                           InvokeHandler handler) {
  const EmbeddedFile assets[] = {{"/index.html", page}};
  Context context;
  context.identity = {"0.0.0", std::string("ro.korvalen.") + name};
  context.windows = {{"main", "index.html", title, 480, height, 0, 0, true}};
  context.assets = assets;
  context.trace_commands = true;
  Builder builder;
  builder.invoke_handler(std::move(handler));
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s: %s\n", name, app.error().c_str());
    return 1;
  }
  return (*app)->run();
}

}  // namespace korvalen::shell::testing
