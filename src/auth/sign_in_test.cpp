// The sign-in wait ticked by the test over a fake listener, the test playing every peer and the
// clock, so that no case depends on the machine's speed; and the whole callback thread over real
// loopback connections, the way a browser calls back.
#include "auth/sign_in.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/callback_request.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::auth {
namespace {

using namespace std::chrono_literals;
using test_support::Answer;

// Time that moves only when the test moves it, for the callback thread on real sockets: its
// pauses really pass, but no limit passes by itself, however slowly the machine runs the thread.
class HeldClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point utc_now() override {
    return std::chrono::system_clock::time_point(std::chrono::hours(490'000)) + offset();
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + offset();
  }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  void jump(std::chrono::milliseconds d) { offset_ += d.count(); }

 private:
  std::chrono::milliseconds offset() const { return std::chrono::milliseconds(offset_.load()); }
  std::atomic<long long> offset_{0};
};

// One connection as the peer the test plays sees it.
struct Peer {
  std::string unread;            // sent, not yet read by the wait
  bool closed_its_side = false;  // once `unread` is read, the wait reads the end
  std::string answer;            // what the wait wrote
  bool answer_ended = false;     // the wait ended its sending side
  bool dropped = false;          // the wait closed the connection
};

class FakeConnection final : public CallbackConnection {
 public:
  explicit FakeConnection(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
  ~FakeConnection() override { peer_->dropped = true; }
  std::expected<std::optional<std::size_t>, std::string> receive_ready(
      std::span<char> buffer) override {
    if (peer_->unread.empty()) {
      if (peer_->closed_its_side) return std::size_t{0};
      return std::nullopt;
    }
    std::size_t n = std::min(buffer.size(), peer_->unread.size());
    std::memcpy(buffer.data(), peer_->unread.data(), n);
    peer_->unread.erase(0, n);
    return n;
  }
  std::expected<void, std::string> send_all(std::string_view bytes) override {
    EXPECT_FALSE(peer_->answer_ended);
    peer_->answer += bytes;
    return {};
  }
  void shutdown_send() override { peer_->answer_ended = true; }

 private:
  std::shared_ptr<Peer> peer_;
};

class FakeListener final : public CallbackListener {
 public:
  // A peer connects and sends `bytes`; with `then_close`, it closes its side after them.
  std::shared_ptr<Peer> connect(std::string bytes = {}, bool then_close = false) {
    EXPECT_FALSE(closed) << "connected to a closed listener";
    auto peer = std::make_shared<Peer>(Peer{std::move(bytes), then_close});
    waiting_.push_back(std::make_unique<FakeConnection>(peer));
    return peer;
  }
  std::unique_ptr<CallbackConnection> accept() override {
    if (waiting_.empty()) return nullptr;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
  }
  void close() override {
    closed = true;
    waiting_.clear();
  }
  bool closed = false;

 private:
  std::deque<std::unique_ptr<CallbackConnection>> waiting_;
};

const std::string kToken = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
const std::string kState = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The tracker and the shared state that an attempt ends on.
struct AttemptFixture : ::testing::Test {
  test_support::TempDir root;
  test_support::FakeTracker fake;
  std::shared_ptr<ClientState> state;

  AttemptFixture() {
    std::filesystem::create_directories(root / "data");
    state = std::make_shared<ClientState>(root / "data" / "state.json", ClientData{});
    fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana","avatarUrl":"https://a/p.png"})"});
  }
  bool saved() const { return std::filesystem::exists(state->state_path()); }
};

// The wait's own values: 300 s in all, 5 s per request line, 200 ms and 20 ms pauses, 1 s to
// read an answered browser's rest.
struct CallbackWaitFixture : AttemptFixture {
  test_support::ManualClock clock;
  FakeListener listener;
  CallbackSettings settings{server::Tracker{fake.base_url(), 5s}};
  std::optional<CallbackWait> wait;
  WaitTick last;

  void start() { wait.emplace(kState, settings, clock); }
  WaitTick tick() { return last = wait->tick(listener, clock); }
  // What the wait answers, in one tick, a peer that sends `request` and closes its side; ""
  // when it closes the connection unanswered. (An answered one is read to its end from the next
  // tick on, or at once after the valid callback.)
  std::string answer_to(const std::string& request) {
    auto peer = listener.connect(request, true);
    tick();
    EXPECT_TRUE(peer->answer_ended || (peer->dropped && peer->answer.empty())) << request;
    return peer->answer;
  }
  void end() { end_login(last.status, kToken, *state, settings.tracker); }
};

TEST_F(CallbackWaitFixture, EverythingButTheValidCallbackLeavesTheWaitGoingOn) {
  start();
  const std::string not_found = callback_answer(false);
  for (const std::string& target : std::vector<std::string>{
           "/favicon.ico", "/callback?state=" + kState.substr(1) + "0",
           "/callback?state=0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F",
           "/callback?state=%30f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", "/callback?state=" + kState + "#x",
           "/callback", "/callback?code=1&state="}) {
    EXPECT_EQ(answer_to(get(target)), not_found) << target;
    // After an answer the wait goes on at once, without a pause.
    EXPECT_EQ(last.status, WaitStatus::Waiting);
    EXPECT_EQ(last.pause, 0ms);
  }
  // Closed without a word: an over-long line, bytes that are not UTF-8.
  EXPECT_EQ(answer_to("GET /" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n"), "");
  EXPECT_EQ(answer_to("GET /callback?state=" + kState + "\xFF HTTP/1.1\r\n"), "");

  // A silent peer is read at short pauses and closed unanswered at its own limit.
  auto silent = listener.connect();
  tick();
  clock.advance(settings.request_limit - 1ms);
  EXPECT_EQ(tick().pause, settings.read_pause);
  EXPECT_FALSE(silent->dropped);
  clock.advance(1ms);
  tick();
  EXPECT_TRUE(silent->dropped);
  EXPECT_EQ(silent->answer, "");
  EXPECT_EQ(tick().pause, settings.accept_pause);  // nobody connected
  EXPECT_EQ(last.status, WaitStatus::Waiting);
  EXPECT_FALSE(listener.closed);
  EXPECT_FALSE(state->lock()->last_error.has_value());
  EXPECT_TRUE(fake.requests().empty());

  // Still listening: a line without a line feed, ended by the peer's close, is judged as it is.
  std::string answer = answer_to("GET /callback?x=1&state=" + kState);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(last.status, WaitStatus::SignedIn);
  EXPECT_TRUE(listener.closed);  // a later tab cannot connect
  end();
  EXPECT_TRUE(state->lock()->persisted.account.has_value());
}

// An answered browser's rest is read and dropped until its close, so that our close never meets
// unread bytes; a peer that sends too much or too long is closed all the same.
TEST_F(CallbackWaitFixture, AnAnsweredPeerIsReadToItsEndWithinBounds) {
  const struct {
    const char* name;
    std::string rest;
    bool closes;
    std::chrono::milliseconds wait_after;
    bool dropped;
  } cases[] = {
      {"closes after its headers", "Host: 127.0.0.1\r\n\r\n", true, 0ms, true},
      {"sends past the bound", std::string((1 << 20) + 1, 'x'), false, 0ms, true},
      {"silent within the time", "", false, 999ms, false},
      {"silent past the time", "", false, 1s, true},
  };
  for (const auto& c : cases) {
    start();
    auto peer = listener.connect("GET /favicon.ico HTTP/1.1\r\n");
    tick();
    EXPECT_EQ(peer->answer, callback_answer(false)) << c.name;
    EXPECT_TRUE(peer->answer_ended) << c.name;
    EXPECT_FALSE(peer->dropped) << c.name;
    peer->unread = c.rest;
    peer->closed_its_side = c.closes;
    clock.advance(c.wait_after);
    tick();
    EXPECT_EQ(peer->dropped, c.dropped) << c.name;
    EXPECT_EQ(peer->answer, callback_answer(false)) << c.name;  // answered once
  }
}

TEST_F(CallbackWaitFixture, ServerRefusingTheNewTokenStoresNothing) {
  fake.answer("GET", "/api/client/me", {401});
  start();
  EXPECT_TRUE(answer_to(get("/callback?state=" + kState)).starts_with("HTTP/1.1 200 OK"));
  ASSERT_EQ(last.status, WaitStatus::SignedIn);
  end();
  EXPECT_EQ(state->lock()->last_error, "Connexion refusée par le serveur : Unauthorized");
  EXPECT_FALSE(state->lock()->persisted.account.has_value());
  EXPECT_FALSE(saved());
  auto me = fake.requests_to("GET", "/api/client/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_TRUE(me[0].header("Authorization") == "Bearer " + kToken);

  fake.answer("GET", "/api/client/me", {200, "<html>"});
  end();
  EXPECT_EQ(state->lock()->last_error,
            "Connexion refusée par le serveur : Unavailable(\"Failed to read JSON: invalid literal "
            "at line 1 column 1\")");
  EXPECT_FALSE(saved());
}

TEST_F(CallbackWaitFixture, NoCallbackWithinTheDeadline) {
  start();
  EXPECT_EQ(answer_to(get("/favicon.ico")), callback_answer(false));
  clock.advance(300s - 1ms);
  auto late = listener.connect("GET /callback?sta");
  EXPECT_EQ(tick().status, WaitStatus::Waiting);
  EXPECT_FALSE(listener.closed);
  clock.advance(1ms);
  EXPECT_EQ(tick().status, WaitStatus::Expired);
  EXPECT_TRUE(listener.closed);
  EXPECT_TRUE(late->dropped);
  EXPECT_EQ(late->answer, "");
  end();
  EXPECT_EQ(state->lock()->last_error, "La connexion a expiré, réessayez.");
  EXPECT_FALSE(saved());
  EXPECT_TRUE(fake.requests().empty());
}

// Silent and trickling local peers are read side by side with the browser: its callback is
// answered at once even though none of them would ever end its line in time.
TEST_F(CallbackWaitFixture, SlowPeersDoNotHoldUpTheCallback) {
  settings.request_limit = 1h;
  start();
  std::vector<std::shared_ptr<Peer>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(listener.connect());
  auto trickle = listener.connect("GET /callback?sta");
  tick();
  auto browser = listener.connect(get("/callback?state=" + kState));
  tick();
  EXPECT_TRUE(browser->answer.starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(listener.closed);
  // The peers still waiting were closed with the listener, unanswered.
  for (const auto& peer : silent) EXPECT_TRUE(peer->dropped && peer->answer.empty());
  EXPECT_TRUE(trickle->dropped && trickle->answer.empty());
  // The browser's rest is read until its close.
  EXPECT_EQ(last.status, WaitStatus::Waiting);
  EXPECT_EQ(last.pause, settings.read_pause);
  browser->closed_its_side = true;
  EXPECT_EQ(tick().status, WaitStatus::SignedIn);
  EXPECT_TRUE(browser->dropped);
  end();
  EXPECT_TRUE(state->lock()->persisted.account.has_value());
}

// Only so many connections are read at once: one more closes the one waiting longest.
TEST_F(CallbackWaitFixture, OneConnectionTooManyClosesTheOldest) {
  start();
  std::vector<std::shared_ptr<Peer>> peers;
  for (std::size_t i = 0; i < kMaxPendingRequests; ++i) peers.push_back(listener.connect());
  tick();
  EXPECT_FALSE(peers.front()->dropped);
  peers.push_back(listener.connect());
  tick();
  EXPECT_TRUE(peers.front()->dropped);
  EXPECT_TRUE(std::none_of(peers.begin() + 1, peers.end(), [](auto& p) { return p->dropped; }));
  EXPECT_TRUE(answer_to(get("/callback?state=" + kState)).starts_with("HTTP/1.1 200 OK"));
}

// One request's whole read is bounded, and so is the whole wait, however the bytes trickle in:
// a right callback whose line ends too late is not answered.
TEST_F(CallbackWaitFixture, LateEndingRequestsAreNotAnswered) {
  const std::string valid = get("/callback?state=" + kState);
  enum Outcome { SignsIn, ClosedUnanswered, Expires };
  const struct {
    std::chrono::milliseconds before_connecting, after;
    Outcome outcome;
  } cases[] = {
      {0s, 5s - 1ms, SignsIn},
      {0s, 5s, ClosedUnanswered},  // past the request's own limit
      {297s, 3s - 1ms, SignsIn},
      {297s, 3s, Expires},  // within its own limit, but past the whole wait's 300 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.before_connecting.count() << " ms, " << c.after.count() << " ms");
    listener = FakeListener();
    start();
    clock.advance(c.before_connecting);
    auto late = listener.connect(valid.substr(0, 20));
    tick();
    clock.advance(c.after);
    late->unread = valid.substr(20);
    late->closed_its_side = true;
    tick();
    EXPECT_TRUE(late->dropped);
    switch (c.outcome) {
      case SignsIn:
        EXPECT_TRUE(late->answer.starts_with("HTTP/1.1 200 OK"));
        EXPECT_EQ(last.status, WaitStatus::SignedIn);
        break;
      case ClosedUnanswered:  // the wait goes on, and a prompt callback still signs in
        EXPECT_EQ(late->answer, "");
        EXPECT_EQ(last.status, WaitStatus::Waiting);
        EXPECT_TRUE(answer_to(valid).starts_with("HTTP/1.1 200 OK"));
        EXPECT_EQ(last.status, WaitStatus::SignedIn);
        break;
      case Expires:
        EXPECT_EQ(late->answer, "");
        EXPECT_EQ(last.status, WaitStatus::Expired);
        break;
    }
  }
}

// Everything the listener answers on `c` until it closes (half a minute at most per read: under
// Wine on a loaded machine the listener's thread may take seconds to come round to it).
std::string answer_on(platform::LoopbackConnection& c) {
  (void)c.set_blocking_with_receive_timeout(30s);
  std::string answer;
  char buffer[512];
  for (;;) {
    auto n = c.receive(buffer);
    if (!n || *n == 0) break;
    answer.append(buffer, *n);
  }
  return answer;
}

std::string call_back(std::uint16_t port, const std::string& request) {
  auto c = platform::connect_loopback(port).value();
  (void)c.send_all(request);
  return answer_on(c);
}

// The callback thread on a real listener, with short pauses and a clock that holds still.
struct SignInFixture : AttemptFixture {
  HeldClock clock;
  CallbackSettings settings{server::Tracker{fake.base_url(), 5s}, 300s, 5s, 10ms, 5ms};

  // Starts the callback thread on a fresh listener; returns its port.
  std::uint16_t start(std::thread& thread) {
    auto listener = platform::LoopbackListener::open(0, 128).value();
    auto port = listener.port().value();
    thread = std::thread(wait_for_login_callback, kToken, kState, std::move(listener), state,
                         std::ref(clock), settings);
    return port;
  }
};

TEST_F(SignInFixture, ValidCallbackStoresTheAccountAndClosesTheListener) {
  state->lock()->persisted.account = Account{"old-token", "Old", std::nullopt};
  state->lock()->last_error = "La connexion a expiré, réessayez.";
  std::thread thread;
  auto port = start(thread);

  // A real HTTP client, as a browser would be.
  std::string page;
  long status = 0;
  CURL* curl = curl_easy_init();
  std::string url = fmt::format("http://127.0.0.1:{}/callback?code=7&state={}", port, kState);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  thread.join();

  EXPECT_EQ(status, 200);
  EXPECT_EQ(page, kAnswerPage);
  Account expected{kToken, "Ana", "https://a/p.png"};
  EXPECT_TRUE(state->lock()->persisted.account == expected);  // replaced, token included
  EXPECT_FALSE(state->lock()->last_error.has_value());
  EXPECT_TRUE(load_state(state->state_path()).account == expected);
  auto me = fake.requests_to("GET", "/api/client/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_TRUE(me[0].header("Authorization") == "Bearer " + kToken);
  EXPECT_FALSE(platform::connect_loopback(port).has_value());  // a later tab cannot connect
}

// A browser's request goes on after its first line (headers, perhaps a body) and the listener
// reads only that line. Its answer still ends the stream in order: the browser reads the whole
// answer and then the end, never a reset that could show "connection reset" in place of it.
TEST_F(SignInFixture, AnAnswerEndsTheStreamInOrderThoughTheRequestWasReadInPart) {
  std::thread thread;
  auto port = start(thread);
  std::string headers;
  for (int i = 0; headers.size() < 48 * 1024; ++i)
    headers += "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'f') + "\r\n";
  for (const auto& [target, answer] : std::vector<std::pair<std::string, std::string>>{
           {"/favicon.ico", callback_answer(false)},
           {"/callback?state=" + kState, callback_answer(true)}}) {
    auto c = platform::connect_loopback(port).value();
    ASSERT_TRUE(c.send_all("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers));
    ASSERT_TRUE(c.set_blocking_with_receive_timeout(30s));
    std::string received;
    char buffer[512];
    std::expected<std::size_t, std::string> got;
    while ((got = c.receive(buffer)) && *got > 0) received.append(buffer, *got);
    EXPECT_EQ(received, answer) << target;
    EXPECT_TRUE(got.has_value()) << target << ": " << got.error();  // an end, not an error
  }
  thread.join();
  EXPECT_TRUE(state->lock()->persisted.account.has_value());
}

struct LoginFixture : SignInFixture {
  test_support::FakeSystem system;
  Services services{&system, &clock, "https://varozur.example"};
};

std::uint16_t port_in(const std::string& address) {
  std::smatch m;
  std::regex form(
      R"(https://varozur\.example/client/autoriser\?port=(\d+)&state=([0-9a-f]{32})&challenge=([0-9a-f]{64}))");
  if (!std::regex_match(address, m, form)) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// Waits for what a detached callback thread does, with a bound no loaded machine comes near.
template <typename F>
bool eventually(F condition) {
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
    if (condition()) return true;
  return condition();
}

TEST_F(LoginFixture, TwoLoginsRunTwoAttempts) {
  ASSERT_TRUE(login(state, services, settings).has_value());
  ASSERT_TRUE(login(state, services, settings).has_value());
  auto urls = system.opened_urls();
  ASSERT_EQ(urls.size(), 2u);
  auto first = port_in(urls[0]), second = port_in(urls[1]);
  ASSERT_NE(first, 0) << urls[0];
  ASSERT_NE(second, 0) << urls[1];
  EXPECT_NE(first, second);
  EXPECT_NE(urls[0].substr(urls[0].find("state=")), urls[1].substr(urls[1].find("state=")));

  std::string state_code = urls[1].substr(urls[1].find("state=") + 6, 32);
  std::string challenge = urls[1].substr(urls[1].find("challenge=") + 10);
  EXPECT_TRUE(
      call_back(second, get("/callback?state=" + state_code)).starts_with("HTTP/1.1 200 OK"));
  ASSERT_TRUE(eventually([&] { return state->lock()->persisted.account.has_value(); }));
  std::string token = state->lock()->persisted.account->token;
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(challenge_of(token) == challenge);  // only the digest went into the address
  EXPECT_EQ(urls[1].find(token), std::string::npos);
  EXPECT_TRUE(fake.requests_to("GET", "/api/client/me").at(0).header("Authorization") ==
              "Bearer " + token);

  // The first attempt still waits, and expires at its own deadline.
  EXPECT_EQ(call_back(first, get("/favicon.ico")), callback_answer(false));
  EXPECT_FALSE(state->lock()->last_error.has_value());
  clock.jump(300s);
  ASSERT_TRUE(eventually([&] { return state->lock()->last_error.has_value(); }));
  EXPECT_EQ(state->lock()->last_error, "La connexion a expiré, réessayez.");
  EXPECT_TRUE(state->lock()->persisted.account.has_value());
  ASSERT_TRUE(eventually([&] { return !platform::connect_loopback(first).has_value(); }));
}

TEST_F(LoginFixture, BrowserThatCannotOpenFailsTheCommand) {
  system.open_url_error = "xdg-open: introuvable";
  auto result = login(state, services, settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "xdg-open: introuvable");
  auto port = port_in(system.opened_urls().at(0));
  ASSERT_NE(port, 0);
  EXPECT_FALSE(platform::connect_loopback(port).has_value());  // listener closed, no thread
  EXPECT_FALSE(state->lock()->last_error.has_value());
}

TEST(RandomHex, LengthAlphabetAndDigest) {
  auto a = random_hex(32), b = random_hex(32);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_EQ(challenge_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sign_in_address("https://s.example", 4242, "st", "ch"),
            "https://s.example/client/autoriser?port=4242&state=st&challenge=ch");
}

}  // namespace
}  // namespace korvalen::auth
