// Test program: the GTK shell's window with a small page of its own that leaves itself with a
// call in flight. The first document calls "slow", which the program holds, then goes on to a
// second document, which calls "slow" too. With both held, the program answers the first one
// "ancien" and the second one "nouveau"; the second document reports what its call got, which the
// program writes on standard error: a document is answered only by the answers of its own calls.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "shell/gtk/tests/page_window.hpp"

namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="fr">
<meta charset="utf-8">
<title>Fenêtre rechargée</title>
<p>Rechargement</p>
<script>
const call = async (cmd, args = {}) => JSON.parse(
  await window.webkit.messageHandlers.korvalen.postMessage(JSON.stringify({ cmd, args })));
const second = window.location.search === '?suite';
call('slow').then((answer) => {
  if (second) call('report', { answer: answer.ok });
});
// Calls are taken in order: once the ping is answered, the program holds the slow call.
if (!second) call('ping').then(() => window.location.assign('index.html?suite'));
</script>
</html>
)";

}  // namespace

int main() {
  using korvalen::shell::Answer;
  std::vector<korvalen::shell::Reply> held;  // touched on the main thread only
  return korvalen::shell::testing::run_page_window(
      "reload-window", "Fenêtre rechargée", 300, kPage,
      [&held](korvalen::shell::App&, korvalen::shell::Invoke& call) {
        if (call.command == "ping") {
          call.reply(korvalen::shell::null_answer());
        } else if (call.command == "slow") {
          held.push_back(call.reply);
          if (held.size() == 2) {
            held[0](Answer(std::string(R"("ancien")")));
            held[1](Answer(std::string(R"("nouveau")")));
          }
        } else if (call.command == "report") {
          auto answer = call.args.find("answer");
          std::string text;
          korvalen::json::write_string(text, answer != call.args.end() && answer->is_string()
                                                 ? answer->get<std::string>()
                                                 : std::string("(none)"));
          std::fprintf(stderr, "reload_window: the second document got %s\n", text.c_str());
          call.reply(korvalen::shell::null_answer());
        } else {
          return false;
        }
        return true;
      });
}
