#include "server/position.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/fake_tracker.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::server {
namespace {

using namespace std::chrono_literals;

TEST(PositionJson, FiveMembersInOrderAndNullForNonFinite) {
  EXPECT_EQ(position_json({Game::Ats, -1234.5, 88.0, 0.25, 72.3f}),
            R"({"game":"ATS","x":-1234.5,"z":88.0,"heading":0.25,"speedKmh":72.3})");
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(position_json({Game::Ets2, nan, INFINITY, 1, std::numeric_limits<float>::infinity()}),
            R"({"game":"ETS2","x":null,"z":null,"heading":1.0,"speedKmh":null})");
}

TEST(PositionTick, SendsOnlyWithAnAccountAndAPositionAndIgnoresTheOutcome) {
  test_support::TempDir root;
  test_support::FakeTracker fake;
  auto state = std::make_shared<ClientState>(root / "state.json", ClientData{});
  Tracker tracker{fake.base_url(), 2s};
  PositionReport where{Game::Ets2, 1.5, -2.5, 3.0, 80.5f};

  EXPECT_FALSE(position_tick(*state, tracker));
  state->lock()->position = where;
  EXPECT_FALSE(position_tick(*state, tracker));  // signed out
  state->lock()->position.reset();
  state->lock()->persisted.account = Account{"tok", "Ana", std::nullopt};
  EXPECT_FALSE(position_tick(*state, tracker));  // no position
  EXPECT_TRUE(fake.requests().empty());

  state->lock()->position = where;
  fake.answer("POST", "/api/client/position", {401});
  EXPECT_TRUE(position_tick(*state, tracker));
  fake.answer("POST", "/api/client/position", {503});
  EXPECT_TRUE(position_tick(*state, tracker));
  auto sent = fake.requests_to("POST", "/api/client/position");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, position_json(where));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  auto data = state->lock();
  EXPECT_TRUE(data->persisted.account.has_value());  // a 401 here never signs out
  EXPECT_FALSE(data->last_error.has_value());
  EXPECT_FALSE(std::filesystem::exists(root / "state.json"));
}

}  // namespace
}  // namespace korvalen::server
