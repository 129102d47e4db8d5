// The two plugin libraries that the client carries as part of the program and installs into each
// game: the telemetry plugin that publishes Local\SCSTelemetry, then the in-game plugin. They are
// always handled in this order.
#pragma once

#include <span>
#include <string_view>

namespace korvalen::payload {

struct CarriedPlugin {
  std::string_view file_name;  // "scs-telemetry.dll", "korvalen_plugin.dll"
  std::string_view bytes;      // the whole library, compiled into the program
};

// Row 1 `scs-telemetry.dll`, row 2 `korvalen_plugin.dll`.
std::span<const CarriedPlugin> carried_plugins();

}  // namespace korvalen::payload
