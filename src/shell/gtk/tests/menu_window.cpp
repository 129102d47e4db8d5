// Test program: the GTK shell's window with a small page of its own, for the window's menu test.
// The page has a stretch of plain text, a text field and a button; it calls "loaded" at each load
// of the document and "clicked" when the button is pressed, and the shell writes each call on
// standard error (the command trace), so the test sees what reached the page and in which order.
#include <string_view>

#include "shell/gtk/tests/page_window.hpp"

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

}  // namespace

int main() {
  return korvalen::shell::testing::run_page_window(
      "menu-window", "Fenêtre de menu", 400, kPage,
      [](korvalen::shell::App&, korvalen::shell::Invoke& call) {
        if (call.command != "loaded" && call.command != "clicked") return false;
        call.reply(korvalen::shell::null_answer());
        return true;
      });
}
