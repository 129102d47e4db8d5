// The two functions that korvalen_plugin.dll exports to the game. All the plugin's state lives
// here for the life of one load; a reload of the library starts from scratch.
#include <cstdint>

#include "lib/entry.hpp"
#include "lib/process_win32.hpp"

namespace {

korvalen::plugin::Win32Process process;
korvalen::plugin::PluginState state(process);

}  // namespace

// Neither export lets an exception out into the game: telemetry_init and the event callback
// catch and log everything themselves, and both exports are noexcept.
extern "C" __declspec(dllexport) std::int32_t
    scs_telemetry_init(std::uint32_t version, const void* params) noexcept {
  (void)version;  // every version of the record starts with the words read here
  korvalen::plugin::attach_plugin_state(&state);
  return korvalen::plugin::telemetry_init(
      state, static_cast<const korvalen::plugin::sdk::InitRecord*>(params));
}

extern "C" __declspec(dllexport) void scs_telemetry_shutdown() noexcept {}
