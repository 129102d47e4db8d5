#include "discord/presence.hpp"

#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "discord/frames.hpp"
#include "platform/files.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/json_printer.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/parking_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::discord {
namespace {

using namespace std::chrono_literals;
using test_support::FakeDiscord;

class Presence : public ::testing::Test {
 protected:
  Presence() : state_(root_ / "state.json", ClientData{}) {
    std::filesystem::create_directories(root_ / "run");
    system_.environment["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    services_ = Services{&system_, &clock_, "https://varozur.example"};
    auto data = state_.lock();
    data->running_game = Game::Ets2;
  }

  void start_job(const std::string& id, std::optional<float> remaining_km) {
    auto data = state_.lock();
    data->persisted.active_job =
        ActiveJob{.client_job_id = id, .cargo = "Pommes", .city_src = "Lyon", .city_dst = "Paris"};
    if (remaining_km)
      data->live = LiveTelemetry{.remaining_km = *remaining_km};
    else
      data->live.reset();
  }

  void pass() { loop_.pass(state_, services_); }
  std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.utc_now().time_since_epoch())
        .count();
  }

  // The set-activity frames received, in order.
  static std::vector<FakeDiscord::Frame> activities(const FakeDiscord& fake) {
    std::vector<FakeDiscord::Frame> out;
    for (auto& f : fake.frames())
      if (f.opcode == 1) out.push_back(f);
    return out;
  }

  test_support::TempDir root_;
  test_support::FakeSystem system_;
  test_support::ManualClock clock_;
  ClientState state_;
  Services services_;
  DiscordLoop loop_;
};

TEST_F(Presence, ShowsTheJobThenClearsAndClosesWhenSwitchedOff) {
  FakeDiscord fake(system_);
  start_job("job-1", 1234.4f);
  std::int64_t first = now();
  pass();
  ASSERT_TRUE(fake.wait_frames(2));
  auto frames = fake.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, fmt::format(R"({{"client_id":"{}","v":1}})", application_id()));
  std::string nonce = frames[1].json["nonce"];
  EXPECT_TRUE(std::regex_match(
      nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(frames[1].payload,
            fmt::format(R"({{"args":{{"activity":{{"assets":{{"large_image":"logo",)"
                        R"("large_text":"Korvalen Varozur","small_image":"ets2",)"
                        R"("small_text":"Euro Truck Simulator 2"}},"buttons":[{{"label":)"
                        R"("Voir Korvalen Varozur","url":"https://varozur.example"}}],)"
                        R"("details":"Livre : Pommes","state":"Lyon → Paris · 1230 km restants",)"
                        R"("timestamps":{{"start":{}}}}},"pid":{}}},"cmd":"SET_ACTIVITY",)"
                        R"("nonce":"{}"}})",
                        first, platform::own_process_id(), nonce));

  state_.lock()->persisted.discord_presence_off = true;
  clock_.sleep(kPassPeriod);
  pass();
  ASSERT_TRUE(fake.wait_until([&] { return fake.closed_by_peer() == 1; }));
  frames = fake.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].opcode, 1u);
  EXPECT_TRUE(frames[2].json["args"]["activity"].is_null());
  EXPECT_NE(frames[2].json["nonce"], nonce);
  EXPECT_EQ(frames[3].opcode, 2u);
  EXPECT_EQ(frames[3].payload, "{}");
  EXPECT_FALSE(loop_.connection);

  clock_.sleep(kPassPeriod);
  pass();  // still off: nothing more
  state_.lock()->persisted.discord_presence_off = false;
  clock_.sleep(kPassPeriod);
  std::int64_t again = now();
  pass();
  ASSERT_TRUE(fake.wait_frames(6));
  EXPECT_EQ(fake.accepted(), 2);
  auto shown = activities(fake);
  EXPECT_EQ(shown.back().connection, 2);
  EXPECT_EQ(shown.back().json["args"]["activity"]["timestamps"]["start"], again);
  EXPECT_NE(again, first);
}

TEST_F(Presence, DiscordAbsentTriesTheTenPipesAndReportsNothing) {
  start_job("job-1", std::nullopt);
  pass();
  EXPECT_FALSE(loop_.connection);
  EXPECT_FALSE(loop_.last_content);
  EXPECT_FALSE(state_.lock()->last_error);

  // Pipes 0 to 8 missing or not sockets: the tenth is found.
  ASSERT_TRUE(platform::write_file(root_ / "run" / "discord-ipc-0", "not a socket"));
  FakeDiscord fake(system_, 9);
  pass();
  ASSERT_TRUE(fake.wait_frames(2));
  EXPECT_EQ(activities(fake)[0].json["args"]["activity"]["state"], "Lyon → Paris");
}

TEST_F(Presence, EqualContentIsSentOnce) {
  FakeDiscord fake(system_);
  start_job("job-1", 1234.4f);
  pass();
  clock_.sleep(kPassPeriod);
  start_job("job-1", 1226.0f);  // same bucket of ten
  pass();
  clock_.sleep(kPassPeriod);
  start_job("job-1", 1224.0f);  // 1220: shown again, same start time
  pass();
  ASSERT_TRUE(fake.wait_frames(3));
  EXPECT_FALSE(fake.wait_until([&] { return fake.frames().size() > 3; }, 100ms));
  auto shown = activities(fake);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].json["args"]["activity"]["state"], "Lyon → Paris · 1220 km restants");
  EXPECT_EQ(shown[0].json["args"]["activity"]["timestamps"],
            shown[1].json["args"]["activity"]["timestamps"]);
}

TEST_F(Presence, BrokenHandshakesFailWithoutTryingOtherPipes) {
  struct Case {
    FakeDiscord::Handshake mode;
    bool client_closes;  // the client hangs up itself (the fake did not)
  } cases[] = {{FakeDiscord::Handshake::Garbage, true},
               {FakeDiscord::Handshake::Silent, true},
               {FakeDiscord::Handshake::Close, false}};
  start_job("job-1", std::nullopt);
  for (const auto& c : cases) {
    FakeDiscord fake(system_, 0);
    FakeDiscord spare(system_, 1);
    fake.set_handshake(c.mode);
    auto start = std::chrono::steady_clock::now();
    pass();
    // A Discord that never answers holds the pass for the answer's time limit only.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPipeLimit + 1s);
    EXPECT_FALSE(loop_.connection);
    EXPECT_FALSE(loop_.last_content);
    if (c.client_closes) {
      EXPECT_TRUE(fake.wait_until([&] { return fake.closed_by_peer() == 1; }));
    }
    EXPECT_EQ(fake.frames().size(), 1u);  // the handshake only
    EXPECT_EQ(spare.accepted(), 0);
  }
  EXPECT_FALSE(state_.lock()->last_error);
}

// Any local process can listen on a pipe name in a shared folder. Whatever length its answer
// announces, the handshake takes at most kPipeLimit and never more than kMaxAnswerLength bytes.
TEST_F(Presence, HandshakeAnswerLengthIsBounded) {
  const auto json_of = [](std::size_t size) {  // a JSON text of exactly `size` bytes
    return "\"" + std::string(size - 2, 'x') + "\"";
  };
  const struct {
    std::uint32_t announced;
    std::string body;  // what the peer sends after the header
    bool connected;
  } cases[] = {
      {0xFFFFFFF0u, "{}", false},
      {kMaxAnswerLength + 1, json_of(kMaxAnswerLength + 1), false},
      {kMaxAnswerLength, json_of(kMaxAnswerLength), true},
  };
  start_job("job-1", std::nullopt);
  for (const auto& c : cases) {
    auto listener = platform::listen_ipc_pipe(system_, "discord-ipc-0");
    ASSERT_TRUE(listener) << listener.error();
    std::thread peer([&] {
      auto pipe = listener->accept(3s);
      if (!pipe || !pipe->is_open()) return;
      (void)pipe->read_exact(8 + handshake_payload(application_id()).size(), 3s);
      std::string answer = encode_frame(Opcode::Frame, "");
      answer.replace(4, 4, std::string_view(reinterpret_cast<const char*>(&c.announced), 4));
      (void)pipe->write_all(answer + c.body, 3s);
      // Stay until the client hangs up (or has sent its activity), as a real peer would.
      while (true) {
        auto got = pipe->read_some(3s);
        if (!got || got->empty()) break;
      }
    });
    auto start = std::chrono::steady_clock::now();
    pass();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPipeLimit + 1s) << c.announced;
    EXPECT_EQ(loop_.connection.has_value(), c.connected) << c.announced;
    loop_ = DiscordLoop{};  // hangs up, so the peer ends
    peer.join();
  }
}

TEST_F(Presence, StartTimeFollowsTheJobAcrossAFailedSendAndReconnect) {
  FakeDiscord fake(system_);
  start_job("job-1", 500.0f);
  std::int64_t first = now();
  pass();
  ASSERT_TRUE(fake.wait_frames(2));

  // Discord quits; the next change fails to send and forgets the connection.
  fake.drop_connections();
  clock_.sleep(kPassPeriod);
  start_job("job-1", 400.0f);
  pass();
  EXPECT_FALSE(loop_.connection);
  EXPECT_FALSE(loop_.last_content);
  EXPECT_EQ(loop_.last_timing_key, "job-1");

  clock_.sleep(kPassPeriod);
  pass();  // reconnects and shows the same job with its old start time
  ASSERT_TRUE(fake.wait_frames(4));
  auto shown = activities(fake);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].connection, 2);
  EXPECT_EQ(shown[1].json["args"]["activity"]["timestamps"]["start"], first);
  EXPECT_EQ(shown[1].json["args"]["activity"]["state"], "Lyon → Paris · 400 km restants");

  clock_.sleep(kPassPeriod);
  std::int64_t second_job = now();
  start_job("job-2", 400.0f);
  pass();
  ASSERT_TRUE(fake.wait_frames(5));
  EXPECT_EQ(activities(fake).back().json["args"]["activity"]["timestamps"]["start"], second_job);
}

TEST_F(Presence, SwitchingGameWithoutAJobChangesImageStateAndStartTime) {
  FakeDiscord fake(system_);
  pass();
  clock_.sleep(kPassPeriod);
  state_.lock()->running_game = Game::Ats;
  std::int64_t switched = now();
  pass();
  ASSERT_TRUE(fake.wait_frames(3));
  auto shown = activities(fake);
  ASSERT_EQ(shown.size(), 2u);
  auto& ets2 = shown[0].json["args"]["activity"];
  auto& ats = shown[1].json["args"]["activity"];
  EXPECT_EQ(ets2["assets"]["small_image"], "ets2");
  EXPECT_EQ(ets2["state"], "Euro Truck Simulator 2");
  EXPECT_EQ(ats["assets"]["small_image"], "ats");
  EXPECT_EQ(ats["assets"]["small_text"], "American Truck Simulator");
  EXPECT_EQ(ats["details"], "En route, sans mission");
  EXPECT_EQ(ats["state"], "American Truck Simulator");
  EXPECT_EQ(ats["timestamps"]["start"], switched);
  EXPECT_NE(ets2["timestamps"]["start"], switched);
  EXPECT_EQ(loop_.last_timing_key, "Ats");
}

TEST_F(Presence, ThreadWaitsFifteenSecondsBeforeEveryPass) {
  FakeDiscord fake(system_);
  // Everything the detached thread touches outlives the test.
  auto* clock = new test_support::ParkingClock(2);
  auto* system = new test_support::FakeSystem();
  system->environment = system_.environment;
  auto shared = std::make_shared<ClientState>(root_ / "s.json", ClientData{});
  shared->lock()->running_game = Game::Ats;
  std::thread(discord_thread, shared, Services{system, clock, "https://varozur.example"}).detach();
  ASSERT_TRUE(fake.wait_frames(2));
  EXPECT_EQ(clock->wait_parked(), std::vector<std::chrono::milliseconds>(3, 15s));
}

}  // namespace
}  // namespace korvalen::discord
