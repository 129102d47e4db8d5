// A small game host for the stand-in telemetry library: it loads the DLL as a game does, hands
// it the init parameters, fires pause and start events, and reads Local\SCSTelemetry itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "scs_sdk.hpp"

namespace korvalen::stand_in {
namespace {

using Init = scs_result_t (*)(scs_u32_t, const TelemetryInitParams*);
using Shutdown = void (*)();

std::map<scs_event_t, EventCallback> g_callbacks;

scs_result_t register_for_event(scs_event_t event, EventCallback callback, scs_context_t) {
  g_callbacks[event] = callback;
  return kResultOk;
}
scs_result_t unregister_from_event(scs_event_t event) {
  g_callbacks.erase(event);
  return kResultOk;
}
void log_line(std::int32_t, scs_string_t) {}

std::uint32_t u32_at(const unsigned char* memory, unsigned offset) {
  std::uint32_t value;
  std::memcpy(&value, memory + offset, sizeof value);
  return value;
}

// GetProcAddress gives a generic function pointer; going through void* states the real type.
template <typename Function>
Function entry(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The library as a game loads it, from beside this program.
struct LoadedStandIn {
  HMODULE module = LoadLibraryW(L"scs-telemetry.dll");
  Init init = entry<Init>(module, "scs_telemetry_init");
  Shutdown shutdown = entry<Shutdown>(module, "scs_telemetry_shutdown");
  ~LoadedStandIn() {
    if (module) FreeLibrary(module);
    g_callbacks.clear();
  }
  scs_result_t start(const char* game_id, scs_u32_t version = 0x00010001) {
    TelemetryInitParams params{};
    params.game_name = "Test game";
    params.game_id = game_id;
    params.game_version = 0x00010010;
    params.log = &log_line;
    params.register_for_event = &register_for_event;
    params.unregister_from_event = &unregister_from_event;
    return init(version, &params);
  }
};

// The client's view of the memory: opened read-only by name, as the telemetry thread does.
struct ClientView {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\SCSTelemetry");
  const unsigned char* memory = mapping ? static_cast<const unsigned char*>(MapViewOfFile(
                                              mapping, FILE_MAP_READ, 0, 0, kMemorySize))
                                        : nullptr;
  ~ClientView() {
    if (memory) UnmapViewOfFile(memory);
    if (mapping) CloseHandle(mapping);
  }
};

void fire(scs_event_t event) {
  ASSERT_TRUE(g_callbacks.count(event)) << "event " << event << " not registered";
  g_callbacks[event](event, nullptr, nullptr);
}

TEST(StandInTelemetry, PublishesAtLoadFollowsPauseAndClearsAtUnload) {
  LoadedStandIn dll;
  ASSERT_NE(dll.module, nullptr) << "scs-telemetry.dll not found beside the host";
  ASSERT_NE(dll.init, nullptr);
  ASSERT_NE(dll.shutdown, nullptr);
  ASSERT_EQ(dll.start("eut2"), kResultOk);

  ClientView view;
  ASSERT_NE(view.memory, nullptr) << "Local\\SCSTelemetry not published";
  EXPECT_EQ(view.memory[0], 1);
  EXPECT_EQ(view.memory[4], 1);
  EXPECT_EQ(u32_at(view.memory, 40), 12u);
  EXPECT_EQ(u32_at(view.memory, 52), 1u);
  EXPECT_EQ(view.memory[4300], 0) << "no job is published";

  fire(kEventStarted);
  EXPECT_EQ(view.memory[4], 0);
  fire(kEventPaused);
  EXPECT_EQ(view.memory[4], 1);
  fire(kEventStarted);
  EXPECT_EQ(view.memory[4], 0);

  dll.shutdown();
  EXPECT_EQ(view.memory[0], 0);
  EXPECT_EQ(view.memory[4], 0);
  EXPECT_EQ(u32_at(view.memory, 40), 0u);
  EXPECT_EQ(u32_at(view.memory, 52), 0u);
}

TEST(StandInTelemetry, GameIdFromTheGamesIdentifier) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"eut2", 1}, {"ats", 2}, {"eut", 0}, {"ATS", 0}};
  for (const auto& [id, expected] : cases) {
    LoadedStandIn dll;
    ASSERT_EQ(dll.start(id), kResultOk) << id;
    ClientView view;
    ASSERT_NE(view.memory, nullptr) << id;
    EXPECT_EQ(u32_at(view.memory, 52), expected) << id;
    dll.shutdown();
  }
}

TEST(StandInTelemetry, ExistingMemoryIsReusedAndZeroFilled) {
  // A reader still holds the memory of an earlier load, with values left in it.
  HANDLE held = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMemorySize,
                                   L"Local\\SCSTelemetry");
  ASSERT_NE(held, nullptr);
  auto* stale =
      static_cast<unsigned char*>(MapViewOfFile(held, FILE_MAP_ALL_ACCESS, 0, 0, kMemorySize));
  ASSERT_NE(stale, nullptr);
  std::memset(stale, 0xAB, kMemorySize);

  LoadedStandIn dll;
  ASSERT_EQ(dll.start("ats"), kResultOk);
  EXPECT_EQ(stale[0], 1);
  EXPECT_EQ(u32_at(stale, 52), 2u);
  EXPECT_EQ(stale[4303], 0);
  EXPECT_EQ(stale[kMemorySize - 1], 0);
  dll.shutdown();
  UnmapViewOfFile(stale);
  CloseHandle(held);
}

TEST(StandInTelemetry, RefusesAnotherInterfaceVersion) {
  LoadedStandIn dll;
  ASSERT_NE(dll.init, nullptr);
  EXPECT_NE(dll.start("eut2", 0x00020000), kResultOk);
  ClientView view;
  EXPECT_EQ(view.mapping, nullptr);
}

}  // namespace
}  // namespace korvalen::stand_in
