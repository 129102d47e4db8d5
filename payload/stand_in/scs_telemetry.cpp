// A stand-in for the published telemetry plugin, built from source where that plugin cannot be
// fetched: the game loads it, it creates Local\SCSTelemetry, marks itself active with layout
// revision 12 and the game id, follows pause and start, and clears those fields at unload. It
// publishes no job data, so the client sees a running game and never a job.
#include <windows.h>

#include <cstring>
#include <string_view>

#include "scs_sdk.hpp"

namespace {

using namespace korvalen::stand_in;

HANDLE g_mapping = nullptr;
unsigned char* g_memory = nullptr;

void put_u32(unsigned offset, std::uint32_t value) {
  std::memcpy(g_memory + offset, &value, sizeof value);
}

std::uint32_t game_id(scs_string_t id) {
  if (id == nullptr) return 0;
  std::string_view text(id);
  if (text == "eut2") return 1;
  if (text == "ats") return 2;
  return 0;
}

void on_pause_change(scs_event_t event, const void*, scs_context_t) {
  if (g_memory != nullptr) g_memory[kPausedOffset] = event == kEventPaused ? 1 : 0;
}

void close_memory() {
  if (g_memory != nullptr) UnmapViewOfFile(g_memory);
  if (g_mapping != nullptr) CloseHandle(g_mapping);
  g_memory = nullptr;
  g_mapping = nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) scs_result_t
    scs_telemetry_init(scs_u32_t version, const TelemetryInitParams* params) {
  if ((version >> 16) != kTelemetryVersionMajor || params == nullptr) return kResultUnsupported;
  if (g_memory != nullptr) close_memory();
  // Opens the memory when it already exists (a client never creates it, but a previous load may
  // still be held open by a reader).
  g_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMemorySize,
                                 L"Local\\SCSTelemetry");
  if (g_mapping == nullptr) return kResultGenericError;
  g_memory =
      static_cast<unsigned char*>(MapViewOfFile(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, kMemorySize));
  if (g_memory == nullptr) {
    close_memory();
    return kResultGenericError;
  }
  std::memset(g_memory, 0, kMemorySize);
  g_memory[kSdkActiveOffset] = 1;
  g_memory[kPausedOffset] = 1;  // paused until the game first runs
  put_u32(kRevisionOffset, kLayoutRevision);
  put_u32(kGameOffset, game_id(params->game_id));
  if (params->register_for_event != nullptr) {
    params->register_for_event(kEventPaused, &on_pause_change, nullptr);
    params->register_for_event(kEventStarted, &on_pause_change, nullptr);
  }
  if (params->log != nullptr) params->log(0, "[scs-telemetry stand-in] shared memory published");
  return kResultOk;
}

extern "C" __declspec(dllexport) void scs_telemetry_shutdown() {
  if (g_memory != nullptr) {
    g_memory[kSdkActiveOffset] = 0;
    put_u32(kRevisionOffset, 0);
    put_u32(kGameOffset, 0);
  }
  close_memory();
}
