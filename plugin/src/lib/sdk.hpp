// The game's telemetry plugin interface as this plugin uses it: the initialisation record that
// the game hands to scs_telemetry_init, of which only three words are read, and the callback
// types. Written from the interface's documented behaviour; the words are pointer-sized.
#pragma once

#include <cstdint>

namespace korvalen::plugin::sdk {

using Result = std::int32_t;
inline constexpr Result kResultOk = 0;

using EventId = std::uint32_t;
inline constexpr EventId kEventFrameEnd = 2;
inline constexpr EventId kEventPaused = 3;
inline constexpr EventId kEventStarted = 4;

inline constexpr std::int32_t kLogMessage = 0;

using LogFunction = void (*)(std::int32_t type, const char* message);
using EventCallback = void (*)(EventId event, const void* event_info, void* context);
using RegisterForEvent = Result (*)(EventId event, EventCallback callback, void* context);

// The initialisation record: game name, game identifier, game version, log function, event
// registration, then members this plugin never reads.
struct InitRecord {
  const char* game_name;
  const char* game_id;
  std::uint64_t game_version_word;
  LogFunction log;
  RegisterForEvent register_for_event;
};

}  // namespace korvalen::plugin::sdk
