// Test program: the GTK shell's window with a small page of its own, for the window's menu test.
// The page has a stretch of plain text, a text field and a button; it calls "loaded" at each load
// of the document and "clicked" when the button is pressed, and the shell writes each call on
// standard error (the command trace), so the test sees what reached the page and in which order.
#include <cstdio>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="fr">
<meta charset="utf-8">
<title>Fenêtre de menu</title>
<style>
  body { margin: 0; font: 16px sans-serif; }
  #plain { height: 140px; margin: 0; padding: 20px; }
  #field { display: block; box-sizing: border-box; width: 100%; height: 60px; font-size: 20px; }
  #go { display: block; width: 100%; height: 160px; }
</style>
<p id="plain">Une zone sans contrôle</p>
<input id="field" value="Du texte à copier">
<button id="go">Bouton</button>
<script>
const call = (cmd) =>
  window.webkit.messageHandlers.korvalen.postMessage(JSON.stringify({ cmd, args: {} }));
call('loaded');
document.getElementById('go').addEventListener('click', () => call('clicked'));
</script>
</html>
)";

constexpr korvalen::shell::EmbeddedFile kAssets[] = {{"/index.html", kPage}};

}  // namespace

int main() {
  korvalen::shell::Context context;
  context.identity = {"0.0.0", "ro.korvalen.menu-window"};
  context.windows = {{"main", "index.html", "Fenêtre de menu", 480, 400, 0, 0, true}};
  context.assets = kAssets;
  context.trace_commands = true;
  korvalen::shell::Builder builder;
  builder.invoke_handler([](korvalen::shell::App&, korvalen::shell::Invoke& call) {
    if (call.command != "loaded" && call.command != "clicked") return false;
    call.reply(korvalen::shell::null_answer());
    return true;
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "menu_window: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}
