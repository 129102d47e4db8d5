#include "client_state/client_state.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace korvalen {
namespace {

TEST(ClientState, TwoSavingTakersLeaveBothChanges) {
  test_support::TempDir root;
  std::filesystem::create_directories(root / "data");
  auto state = std::make_shared<ClientState>(root / "data" / "state.json", ClientData{});
  std::thread a([&] {
    for (int i = 0; i < 50; ++i) {
      auto data = state->lock();
      data->persisted.queue.push_back(Cancelled{"a" + std::to_string(i), "t", std::nullopt});
      data.save();
    }
  });
  std::thread b([&] {
    auto data = state->lock();
    data->persisted.discord_presence_off = true;
    data.save();
  });
  a.join();
  b.join();
  auto loaded = load_state(state->state_path());
  EXPECT_EQ(loaded.queue.size(), 50u);
  EXPECT_TRUE(loaded.discord_presence_off);
  EXPECT_FALSE(state->lock()->last_error.has_value());
}

}  // namespace
}  // namespace korvalen
