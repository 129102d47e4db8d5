// The plugin's one way to report anything: a line in the game's log, always valid UTF-8.
#include <string>

#include "lib/plugin_state.hpp"
#include "text/utf8.hpp"

namespace korvalen::plugin {

void log_line(const PluginState& state, std::string_view text) {
  if (state.log == nullptr || text.find('\0') != std::string_view::npos) return;
  std::string line = "[korvalen] ";
  // The game's log is UTF-8: a system's text in another code page, or bytes quoted from a file,
  // show their faults as U+FFFD rather than break the line.
  line += text::lossy_utf8(text);
  state.log(sdk::kLogMessage, line.c_str());
}

}  // namespace korvalen::plugin
