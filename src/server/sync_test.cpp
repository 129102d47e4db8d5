// The sync thread's start-up check and ticks, with a manual clock and the fake tracker.
#include "server/sync.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/protect_testing.hpp"
#include "telemetry/job_tracker.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/telemetry_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::server {
namespace {

using namespace std::chrono_literals;
using test_support::Answer;

const std::string kToken = "aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11";

ClientEvent event(int n) {
  return Cancelled{"job-" + std::to_string(n), "2026-03-05T18:04:09.000Z", std::nullopt};
}

const char* kSummary = R"({"deliveries":7,"distanceKm":1234.5,"vtcName":"Korvalen","recent":[]})";

struct SyncFixture : ::testing::Test {
  test_support::TempDir root;
  test_support::FakeTracker fake;
  test_support::ManualClock clock;
  std::shared_ptr<ClientState> state;
  SyncLoop loop;
  Tracker tracker{fake.base_url(), 2s};

  SyncFixture() {
    std::filesystem::create_directories(root / "data");
    state = std::make_shared<ClientState>(root / "data" / "state.json", ClientData{});
    fake.answer("GET", "/api/client/summary", {200, kSummary});
    fake.answer("POST", "/api/client/events", {200});
  }
  void sign_in(std::string name = "Ana") {
    state->lock()->persisted.account = Account{kToken, std::move(name), std::nullopt};
  }
  void queue(int count) {
    auto data = state->lock();
    for (int i = 0; i < count; ++i) data->persisted.queue.push_back(event(i));
  }
  bool saved() const { return std::filesystem::exists(state->state_path()); }
  TickEnd tick() {
    clock.sleep(kSyncTick);
    return sync_tick(*state, loop, tracker, clock);
  }
};

TEST_F(SyncFixture, TenEventsGoOutInOrderOnePerTick) {
  sign_in();
  queue(10);
  state->lock()->last_error = "Serveur injoignable : HTTP 503";
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tick(), TickEnd::Done);
    EXPECT_EQ(state->lock()->persisted.queue.size(), 9u - i);
    EXPECT_EQ(load_state(state->state_path()).queue.size(), 9u - i);  // saved after each
    EXPECT_FALSE(state->lock()->last_error.has_value());
  }
  auto posts = fake.requests_to("POST", "/api/client/events");
  ASSERT_EQ(posts.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(posts[i].body, event_json(event(i)));
    EXPECT_EQ(posts[i].header("Authorization"), "Bearer " + kToken);
  }
  tick();  // empty queue: nothing more is sent
  EXPECT_EQ(fake.requests_to("POST", "/api/client/events").size(), 10u);
}

TEST_F(SyncFixture, OutcomeTable) {
  sign_in();
  queue(2);

  fake.answer("POST", "/api/client/events", {422, "cargo inconnu"});
  EXPECT_EQ(tick(), TickEnd::Done);
  {
    auto data = state->lock();
    EXPECT_EQ(data->persisted.queue.front(), event(1));  // the refused one is dropped
    EXPECT_EQ(data->last_error, "Événement refusé par le serveur : HTTP 422 cargo inconnu");
  }
  EXPECT_EQ(load_state(state->state_path()).queue.size(), 1u);

  std::filesystem::remove(state->state_path());
  fake.answer("POST", "/api/client/events", {503, "maintenance"});
  EXPECT_EQ(tick(), TickEnd::ServerUnavailable);
  EXPECT_EQ(state->lock()->persisted.queue.size(), 1u);
  EXPECT_EQ(state->lock()->last_error, "Serveur injoignable : HTTP 503");
  EXPECT_FALSE(saved());

  state->lock()->summary = Summary{1, 2.0, std::nullopt, {}};
  fake.answer("GET", "/api/client/summary", {500});
  fake.answer("POST", "/api/client/events", {401});
  EXPECT_EQ(tick(), TickEnd::Done);
  {
    auto data = state->lock();
    EXPECT_FALSE(data->persisted.account.has_value());
    EXPECT_EQ(data->persisted.queue.front(), event(1));  // waits for the next sign-in
    EXPECT_EQ(data->last_error, "Session expirée, reconnectez-vous.");
    EXPECT_EQ(data->summary, (Summary{1, 2.0, std::nullopt, {}}));
  }
  auto on_disk = load_state(state->state_path());
  EXPECT_FALSE(on_disk.account.has_value());
  EXPECT_EQ(on_disk.queue.size(), 1u);

  // Signed out: no request at all, however many ticks and events.
  auto before = fake.requests().size();
  queue(3);
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(fake.requests().size(), before);
  EXPECT_EQ(state->lock()->persisted.queue.size(), 4u);
}

// Answers that never took the event: a redirect that would turn the post into a GET, a final
// 3xx, and the two statuses by which a server says it did not process the request.
TEST_F(SyncFixture, AnEventThatDidNotArriveStaysQueued) {
  sign_in();
  queue(1);
  fake.answer("GET", "/elsewhere", {200});
  const Answer answers[] = {
      {303, "", "text/plain", {{"Location", "/elsewhere"}}},
      {302, "", "text/plain", {{"Location", "/elsewhere"}}},
      {301, "", "text/plain", {{"Location", "/elsewhere"}}},
      {304},
      {408, "request timeout"},
      {425, "too early"},
  };
  for (const auto& answer : answers) {
    fake.answer("POST", "/api/client/events", answer);
    EXPECT_EQ(tick(), TickEnd::ServerUnavailable) << answer.status;
    auto data = state->lock();
    EXPECT_EQ(data->persisted.queue.size(), 1u) << answer.status;
    EXPECT_EQ(data->last_error, fmt::format("Serveur injoignable : HTTP {}", answer.status));
  }
  EXPECT_TRUE(fake.requests_to("GET", "/elsewhere").empty());
  EXPECT_FALSE(saved());
}

// An answer is applied only while the account still holds the token it was sent with: here the
// player signs out and another account signs in while the request is out.
TEST_F(SyncFixture, EventOutcomesForAReplacedTokenLeaveTheNewAccountAlone) {
  const std::string other_token(64, 'b');
  const Account other{other_token, "Bea", std::nullopt};
  const struct {
    Answer answer;
    std::size_t queued_after;
  } cases[] = {{{401}, 1}, {{422, "refused"}, 1}, {{503}, 1}, {{200}, 0}};
  for (const auto& c : cases) {
    sign_in();
    state->lock()->persisted.queue.clear();
    state->lock()->last_error.reset();
    queue(1);
    fake.answer_with("POST", "/api/client/events", [&](const test_support::RecordedRequest&) {
      state->lock()->persisted.account = other;
      return c.answer;
    });
    tick();
    auto data = state->lock();
    EXPECT_EQ(data->persisted.account, other) << c.answer.status;
    EXPECT_EQ(data->persisted.queue.size(), c.queued_after) << c.answer.status;
    EXPECT_FALSE(data->last_error.has_value()) << c.answer.status;
  }
  // The event kept goes out with the new token at the next tick.
  sign_in();
  queue(1);
  fake.answer_with("POST", "/api/client/events", [&](const test_support::RecordedRequest&) {
    state->lock()->persisted.account = other;
    return Answer{401};
  });
  tick();
  fake.answer("POST", "/api/client/events", {200});
  tick();
  EXPECT_TRUE(state->lock()->persisted.queue.empty());
  EXPECT_EQ(fake.requests_to("POST", "/api/client/events").back().header("Authorization"),
            "Bearer " + other_token);
}

TEST_F(SyncFixture, StartUpCheckAndSummaryForAReplacedTokenAreDropped) {
  const Account other{std::string(64, 'b'), "Bea", std::nullopt};
  sign_in("Ana");
  fake.answer_with("GET", "/api/client/me", [&](const test_support::RecordedRequest&) {
    state->lock()->persisted.account = other;
    return Answer{200, R"({"name":"Ana B.","avatarUrl":"https://a/p.png"})"};
  });
  startup_account_check(*state, tracker);
  EXPECT_EQ(state->lock()->persisted.account, other);
  EXPECT_FALSE(saved());

  sign_in("Ana");
  int asked = 0;
  fake.answer_with("GET", "/api/client/summary", [&](const test_support::RecordedRequest& r) {
    if (++asked == 1) state->lock()->persisted.account = other;
    return Answer{200,
                  r.header("Authorization") == "Bearer " + kToken ? kSummary : R"([1,2.0,"B",[]])"};
  });
  tick();
  EXPECT_FALSE(state->lock()->summary.has_value());
  tick();  // the new account's own summary, without waiting 300 s
  EXPECT_EQ(state->lock()->summary, (Summary{1, 2.0, "B", {}}));
  EXPECT_EQ(asked, 2);
}

TEST_F(SyncFixture, NextAttemptAfterAnUnreachableServerComesSixteenSecondsLater) {
  sign_in();
  queue(2);
  sync_cycle(*state, loop, tracker, clock);  // summary and first delivery
  fake.answer_in_turn("POST", "/api/client/events", {{503}, {200}});
  auto sleeps_before = clock.sleeps().size();
  sync_cycle(*state, loop, tracker, clock);
  sync_cycle(*state, loop, tracker, clock);
  auto sleeps = clock.sleeps();
  std::vector<std::chrono::milliseconds> cycle(sleeps.begin() + sleeps_before, sleeps.end());
  EXPECT_EQ(cycle, (std::vector<std::chrono::milliseconds>{1s, 15s, 1s}));
  EXPECT_TRUE(state->lock()->persisted.queue.empty());
  EXPECT_FALSE(state->lock()->last_error.has_value());
}

TEST_F(SyncFixture, SummaryEveryMoreThanThreeHundredSeconds) {
  sign_in();
  tick();
  EXPECT_EQ(state->lock()->summary, (Summary{7, 1234.5, "Korvalen", {}}));
  EXPECT_EQ(fake.requests_to("GET", "/api/client/summary").size(), 1u);

  // Ticks are 1 s apart from the end of the last request: 300 s exactly is not enough.
  for (int i = 0; i < 299; ++i) tick();
  clock.advance(1s);
  sync_tick(*state, loop, tracker, clock);  // exactly 300 s after
  EXPECT_EQ(fake.requests_to("GET", "/api/client/summary").size(), 1u);
  clock.advance(1ms);
  fake.answer("GET", "/api/client/summary", {503});
  sync_tick(*state, loop, tracker, clock);  // 300.001 s: due; it fails
  EXPECT_EQ(fake.requests_to("GET", "/api/client/summary").size(), 2u);
  EXPECT_EQ(state->lock()->summary, (Summary{7, 1234.5, "Korvalen", {}}));  // kept
  EXPECT_FALSE(state->lock()->last_error.has_value());                      // never shown

  tick();
  EXPECT_EQ(fake.requests_to("GET", "/api/client/summary").size(), 2u);  // counted from the failure

  // Signing out forgets the schedule: the first tick after a sign-in asks at once.
  state->lock()->persisted.account.reset();
  tick();
  sign_in();
  tick();
  EXPECT_EQ(fake.requests_to("GET", "/api/client/summary").size(), 3u);
}

TEST_F(SyncFixture, SignOutDuringASummaryRequestDropsTheAnswer) {
  sign_in();
  state->lock()->summary = Summary{1, 1.0, std::nullopt, {}};
  fake.answer_with("GET", "/api/client/summary", [&](const test_support::RecordedRequest&) {
    state->lock()->persisted.account.reset();  // the page's logout, while the request is out
    return Answer{200, kSummary};
  });
  tick();
  EXPECT_FALSE(state->lock()->summary.has_value());
}

TEST_F(SyncFixture, EventsAppendedDuringAPostStayQueued) {
  sign_in();
  queue(1);
  fake.answer_with("POST", "/api/client/events", [&](const test_support::RecordedRequest&) {
    auto data = state->lock();  // the telemetry thread appends while the post is under way
    data->persisted.queue.push_back(event(7));
    data.save();
    return Answer{200};
  });
  tick();
  auto data = state->lock();
  ASSERT_EQ(data->persisted.queue.size(), 1u);
  EXPECT_EQ(data->persisted.queue.front(), event(7));
}

// A delivery whose cargo damage the game reports as NaN keeps it (written as null); such an event
// never equals its own copy, yet it must leave the queue once delivered, both as the tracker
// made it and as state.json gives it back after a restart, and the events behind it go out.
TEST_F(SyncFixture, DeliveryWithNaNDamageLeavesTheQueueAndTheNextEventGoesOut) {
  test_support::TelemetryWriter game;
  test_support::FakeSystem system;
  Services services{&system, &clock, fake.base_url()};
  auto pass = [&](telemetry::JobVarozur& tracker) {
    clock.sleep(250ms);
    tracker.pass(*state, telemetry::read_snapshot(game.name()), services);
  };
  auto posted_types = [&] {
    std::vector<std::string> types;
    for (const auto& post : fake.requests_to("POST", "/api/client/events"))
      types.push_back(post.body.substr(0, post.body.find(',')));
    return types;
  };
  sign_in();
  auto tracker = telemetry::JobVarozur::resume(*state);
  game.load_game(1);
  game.set_paused(false);
  game.start_job(test_support::TelemetryJob{});
  pass(tracker);
  game.deliver(
      test_support::TelemetryDelivery{.cargo_damage = std::numeric_limits<float>::quiet_NaN()});
  pass(tracker);
  {
    auto data = state->lock();
    ASSERT_EQ(data->persisted.queue.size(), 2u);
    EXPECT_TRUE(std::isnan(std::get<Delivered>(data->persisted.queue[1]).cargo_damage));
  }

  tick();                            // the start goes out
  EXPECT_EQ(tick(), TickEnd::Done);  // the delivery goes out and leaves the queue
  EXPECT_TRUE(state->lock()->persisted.queue.empty());
  EXPECT_TRUE(load_state(state->state_path()).queue.empty());
  EXPECT_NE(
      fake.requests_to("POST", "/api/client/events").back().body.find(R"("cargoDamage":null)"),
      std::string::npos);

  // The next job: its start follows at once, and is sent once.
  game.start_job(test_support::TelemetryJob{.cargo_id = "steel"});
  pass(tracker);
  tick();
  tick();
  EXPECT_EQ(posted_types(),
            (std::vector<std::string>{R"({"type":"started")", R"({"type":"delivered")",
                                      R"({"type":"started")"}));
  EXPECT_TRUE(state->lock()->persisted.queue.empty());

  // The same delivery read back from state.json after a restart (NaN again) behaves alike.
  game.deliver(
      test_support::TelemetryDelivery{.cargo_damage = std::numeric_limits<float>::quiet_NaN()});
  pass(tracker);
  game.start_job(test_support::TelemetryJob{.cargo_id = "wood"});
  pass(tracker);
  ASSERT_EQ(state->lock()->persisted.queue.size(), 2u);
  ClientData reloaded;
  reloaded.persisted = load_state(state->state_path());
  ASSERT_EQ(reloaded.persisted.queue.size(), 2u);
  EXPECT_TRUE(std::isnan(std::get<Delivered>(reloaded.persisted.queue[0]).cargo_damage));
  state = std::make_shared<ClientState>(state->state_path(), std::move(reloaded));
  tick();
  tick();
  tick();
  EXPECT_TRUE(state->lock()->persisted.queue.empty());
  EXPECT_EQ(posted_types().size(), 5u);
  EXPECT_EQ(posted_types().back(), R"({"type":"started")");
}

// The system could not open the stored token at start (a log-on still loading the profile): the
// events queued meanwhile wait, and the first tick after the token opens sends them with it.
TEST_F(SyncFixture, AnAccountWhoseTokenOpensLaterSendsTheQueue) {
  sign_in();
  queue(2);
  state->lock().save();
  platform::testing::fail_unprotect(platform::testing::kRefusalForNow, 2);
  state = std::make_shared<ClientState>(state->state_path(),
                                        ClientData{.persisted = load_state(state->state_path())});
  EXPECT_EQ(tick(), TickEnd::Done);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(state->lock()->persisted.account.has_value());
  EXPECT_EQ(tick(), TickEnd::Done);
  auto posts = fake.requests_to("POST", "/api/client/events");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(posts[0].body, event_json(event(0)));
  EXPECT_EQ(state->lock()->persisted.queue.size(), 1u);
}

TEST_F(SyncFixture, StartUpCheckStoresARenamedAccount) {
  fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana","avatarUrl":null})"});
  startup_account_check(*state, tracker);  // no account: no request
  EXPECT_TRUE(fake.requests().empty());

  sign_in("Ana");
  startup_account_check(*state, tracker);
  EXPECT_FALSE(saved());  // same name, same (absent) avatar: nothing written

  fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana B.","avatarUrl":"https://a/p.png"})"});
  startup_account_check(*state, tracker);
  Account expected{kToken, "Ana B.", "https://a/p.png"};
  EXPECT_EQ(state->lock()->persisted.account, expected);
  EXPECT_EQ(load_state(state->state_path()).account, expected);

  fake.answer("GET", "/api/client/me", {401});
  startup_account_check(*state, tracker);
  EXPECT_EQ(state->lock()->persisted.account, expected);  // a failure changes nothing
  EXPECT_FALSE(state->lock()->last_error.has_value());
}

}  // namespace
}  // namespace korvalen::server
