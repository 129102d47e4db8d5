// The few declarations of the games' telemetry plugin interface that the stand-in telemetry
// library needs: the two entry points' parameter record and the event callbacks. Written from the
// interface's documented behaviour; the field order is the one the games pass on x64.
#pragma once

#include <cstdint>

namespace korvalen::stand_in {

using scs_u32_t = std::uint32_t;
using scs_result_t = std::int32_t;
using scs_event_t = std::uint32_t;
using scs_context_t = void*;
using scs_string_t = const char*;

constexpr scs_result_t kResultOk = 0;
constexpr scs_result_t kResultUnsupported = -1;
constexpr scs_result_t kResultGenericError = -7;

// Interface versions 1.00 and 1.01 share the layout below.
constexpr scs_u32_t kTelemetryVersionMajor = 1;

constexpr scs_event_t kEventPaused = 3;
constexpr scs_event_t kEventStarted = 4;

using LogFunction = void (*)(std::int32_t type, scs_string_t message);
using EventCallback = void (*)(scs_event_t event, const void* event_info, scs_context_t context);
using RegisterForEvent = scs_result_t (*)(scs_event_t event, EventCallback callback,
                                          scs_context_t context);
using UnregisterFromEvent = scs_result_t (*)(scs_event_t event);

struct TelemetryInitParams {
  scs_string_t game_name;
  scs_string_t game_id;  // "eut2", "ats"
  scs_u32_t game_version;
  scs_u32_t padding;
  LogFunction log;
  RegisterForEvent register_for_event;
  UnregisterFromEvent unregister_from_event;
  void* register_for_channel;     // not used by the stand-in
  void* unregister_from_channel;  // not used by the stand-in
};

// The telemetry memory the client reads (layout revision 12): only the fields the stand-in writes.
constexpr unsigned kMemorySize = 32768;
constexpr unsigned kSdkActiveOffset = 0;
constexpr unsigned kPausedOffset = 4;
constexpr unsigned kRevisionOffset = 40;
constexpr unsigned kGameOffset = 52;
constexpr std::uint32_t kLayoutRevision = 12;

}  // namespace korvalen::stand_in
