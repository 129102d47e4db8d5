// Test fixture of the dispatcher commands: a signed-in client state, a fake tracker server on
// loopback, a manual clock, and a Steam folder and Documents folder in a temporary folder.
#pragma once

#include <string>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/games_fixture.hpp"
#include "tests/support/manual_clock.hpp"

namespace korvalen::dispatcher::test_support {

namespace fs = std::filesystem;

struct DispatcherFixture : games::test_support::GamesFixture {
  korvalen::test_support::FakeTracker tracker;
  korvalen::test_support::ManualClock clock;
  ClientState state{dir / "state.json", signed_in()};
  Services services{&system, &clock, tracker.base_url()};

  static ClientData signed_in() {
    ClientData data;
    data.persisted.account = Account{"tok-123", "Ana", std::nullopt};
    return data;
  }

  // The server's mission list answer holding these mission objects (JSON texts).
  void list_missions(const std::string& missions) {
    tracker.answer("GET", "/api/client/dispatches",
                   {200, R"({"lists":[],"missions":[)" + missions + "]}"});
  }
};

}  // namespace korvalen::dispatcher::test_support
