// The plugin's one way to report anything: a line in the game's log.
#include <string>

#include "lib/plugin_state.hpp"

namespace korvalen::plugin {

void log_line(const PluginState& state, std::string_view text) {
  if (state.log == nullptr || text.find('\0') != std::string_view::npos) return;
  std::string line = "[korvalen] ";
  line += text;
  state.log(sdk::kLogMessage, line.c_str());
}

}  // namespace korvalen::plugin
