// The web engine's floor, for the footprint benchmark to measure the client against: the client's
// window (the same shell, so the same engine settings, window size and icon) showing a tiny page
// in place of the client's. Once a second the page asks the program for a status through the
// same script message as the client's page and writes two texts of the answer; the program
// answers from a counter and does nothing else (no account, no game, no background threads).
#include <atomic>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "app/config.hpp"
#include "platform/system.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace korvalen::bench {
namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="fr">
<meta charset="utf-8">
<title>Fenêtre nue</title>
<p id="state">En attente</p>
<p id="count">0</p>
<script>
async function ask() {
  const text = await window.webkit.messageHandlers.korvalen.postMessage(
    JSON.stringify({ cmd: 'get_status', args: {} }));
  const answer = JSON.parse(text).ok;
  document.getElementById('state').textContent = answer.state;
  document.getElementById('count').textContent = `Réponse n° ${answer.count}`;
}
ask();
setInterval(ask, 1000);
</script>
</html>
)";

constexpr shell::EmbeddedFile kAssets[] = {{"/index.html", kPage}};

int run() {
  shell::Context context = app::generated_context();
  context.assets = kAssets;
  for (auto& window : context.windows) window.page = "index.html";
  context.trace_commands = platform::default_system().env("KORVALEN_TRACE_COMMANDS").has_value();

  std::atomic<long> count = 0;
  shell::Builder builder;
  builder.invoke_handler([&count](shell::App&, shell::Invoke& call) {
    if (call.command != "get_status") return false;
    const long n = ++count;
    call.reply(shell::Answer(
        fmt::format(R"({{"state":"{}","count":{}}})", n % 2 == 0 ? "Au repos" : "En route", n)));
    return true;
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "bare_window: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}

}  // namespace
}  // namespace korvalen::bench

int main() {
  return korvalen::bench::run();
}
