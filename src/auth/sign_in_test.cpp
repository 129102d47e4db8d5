// The sign-in listener driven by real loopback connections, the way a browser calls back.
#include "auth/sign_in.hpp"

#include <curl/curl.h>

#include <regex>
#include <vector>

#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include "auth/callback_request.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::auth {
namespace {

using namespace std::chrono_literals;
using test_support::Answer;

// Real time that a test can also jump forward, for the 300 s deadline.
class JumpClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point utc_now() override {
    return std::chrono::system_clock::now() + offset();
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now() + offset();
  }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  void jump(std::chrono::milliseconds d) { offset_ += d.count(); }

 private:
  std::chrono::milliseconds offset() const { return std::chrono::milliseconds(offset_.load()); }
  std::atomic<long long> offset_{0};
};

const std::string kToken = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
const std::string kState = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";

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

// Sends `request`, half-closes when asked, and returns everything the listener answered.
std::string call_back(std::uint16_t port, const std::string& request, bool close_after = false) {
  auto c = platform::connect_loopback(port).value();
  (void)c.send_all(request);
  if (close_after) c.shutdown_send();
  return answer_on(c);
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct SignInFixture : ::testing::Test {
  test_support::TempDir root;
  test_support::FakeTracker fake;
  JumpClock clock;
  std::shared_ptr<ClientState> state;
  // A request's own limit counts from the round that took the connection in: on a loaded
  // machine the thread may wait a good while before it reads the bytes already there.
  CallbackSettings settings{server::Tracker{fake.base_url(), 5s}, 300s, 3s, 10ms, 5ms};

  SignInFixture() {
    std::filesystem::create_directories(root / "data");
    state = std::make_shared<ClientState>(root / "data" / "state.json", ClientData{});
    fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana","avatarUrl":"https://a/p.png"})"});
  }
  // Starts the callback thread on a fresh listener; returns its port.
  std::uint16_t start(std::thread& thread) {
    auto listener = platform::LoopbackListener::open(0, 128).value();
    auto port = listener.port().value();
    thread = std::thread(wait_for_login_callback, kToken, kState, std::move(listener), state,
                         std::ref(clock), settings);
    return port;
  }
  bool saved() const { return std::filesystem::exists(state->state_path()); }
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

TEST_F(SignInFixture, EverythingButTheValidCallbackLeavesTheWaitGoingOn) {
  std::thread thread;
  auto port = start(thread);
  const std::string not_found = callback_answer(false);
  for (const std::string& target : std::vector<std::string>{
           "/favicon.ico", "/callback?state=" + kState.substr(1) + "0",
           "/callback?state=0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F",
           "/callback?state=%30f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", "/callback?state=" + kState + "#x",
           "/callback", "/callback?code=1&state="}) {
    EXPECT_EQ(call_back(port, get(target)), not_found) << target;
  }
  // Closed without a word: a silent peer (after the receive time-out), an over-long line, bytes
  // that are not UTF-8.
  EXPECT_EQ(call_back(port, ""), "");
  EXPECT_EQ(call_back(port, "GET /" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n"), "");
  EXPECT_EQ(call_back(port, "GET /callback?state=" + kState + "\xFF HTTP/1.1\r\n"), "");
  EXPECT_FALSE(state->lock()->last_error.has_value());
  EXPECT_TRUE(fake.requests().empty());

  // Still listening: a line without a line feed, ended by the peer's close, is judged as it is.
  std::string answer = call_back(port, "GET /callback?x=1&state=" + kState, true);
  thread.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(state->lock()->persisted.account.has_value());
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

TEST_F(SignInFixture, ServerRefusingTheNewTokenStoresNothing) {
  fake.answer("GET", "/api/client/me", {401});
  std::thread thread;
  auto port = start(thread);
  EXPECT_TRUE(call_back(port, get("/callback?state=" + kState)).starts_with("HTTP/1.1 200 OK"));
  thread.join();
  EXPECT_EQ(state->lock()->last_error, "Connexion refusée par le serveur : Unauthorized");
  EXPECT_FALSE(state->lock()->persisted.account.has_value());
  EXPECT_FALSE(saved());

  fake.answer("GET", "/api/client/me", {200, "<html>"});
  port = start(thread);
  call_back(port, get("/callback?state=" + kState));
  thread.join();
  EXPECT_EQ(state->lock()->last_error,
            "Connexion refusée par le serveur : Unavailable(\"Failed to read JSON: invalid literal "
            "at line 1 column 1\")");
}

TEST_F(SignInFixture, NoCallbackWithinTheDeadline) {
  std::thread thread;
  auto port = start(thread);
  EXPECT_EQ(call_back(port, get("/favicon.ico")), callback_answer(false));
  clock.jump(300s);
  thread.join();
  EXPECT_EQ(state->lock()->last_error, "La connexion a expiré, réessayez.");
  EXPECT_FALSE(saved());
  EXPECT_FALSE(platform::connect_loopback(port).has_value());
}

// Silent and trickling local peers are read side by side with the browser: its callback is
// answered at once even though none of them would ever end its line in time.
TEST_F(SignInFixture, SlowPeersDoNotHoldUpTheCallback) {
  settings.request_limit = 1h;
  std::thread thread;
  auto port = start(thread);
  std::vector<platform::LoopbackConnection> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(platform::connect_loopback(port).value());
  auto trickle = platform::connect_loopback(port).value();
  ASSERT_TRUE(trickle.send_all("GET /callback?sta"));

  EXPECT_TRUE(call_back(port, get("/callback?state=" + kState)).starts_with("HTTP/1.1 200 OK"));
  thread.join();
  EXPECT_TRUE(state->lock()->persisted.account.has_value());
  // The peers still waiting were closed with the listener, unanswered.
  EXPECT_EQ(answer_on(silent.front()), "");
  EXPECT_EQ(answer_on(trickle), "");
}

// One request's whole read is bounded, and so is the whole wait, however the bytes trickle in:
// a right callback whose line ends too late is not answered.
TEST_F(SignInFixture, LateEndingRequestsAreNotAnswered) {
  const std::string valid = get("/callback?state=" + kState);
  const struct {
    std::chrono::milliseconds before_connecting, after;
    bool expires;
  } cases[] = {
      {0s, 60s, false},   // past the request's own limit
      {270s, 40s, true},  // within it, but past the whole wait's 300 s
  };
  // Long enough that the favicon requests beside the late one are read within it on a loaded
  // machine; the late one passes it only by the clock's jump. The clock runs on between the
  // jumps, so the late connection comes half a minute before the end of the whole wait, not
  // seconds: the favicon request after it must still be answered.
  settings.request_limit = 60s;
  for (const auto& c : cases) {
    std::thread thread;
    auto port = start(thread);
    // Answered: the thread runs and has set its deadline.
    EXPECT_EQ(call_back(port, get("/favicon.ico")), callback_answer(false));
    clock.jump(c.before_connecting);
    auto late = platform::connect_loopback(port).value();
    ASSERT_TRUE(late.send_all(valid.substr(0, 20)));
    // A full request answered after this connection shows that it was taken in.
    EXPECT_EQ(call_back(port, get("/favicon.ico")), callback_answer(false));
    clock.jump(c.after);
    auto rest = late.send_all(valid.substr(20));
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(answer_on(late), "");
    if (!c.expires) {  // the wait goes on, and a prompt callback still signs in
      EXPECT_TRUE(call_back(port, valid).starts_with("HTTP/1.1 200 OK"));
      thread.join();
      EXPECT_TRUE(state->lock()->persisted.account.has_value());
      state->lock()->persisted.account.reset();
    } else {
      thread.join();
      EXPECT_EQ(state->lock()->last_error, "La connexion a expiré, réessayez.");
      EXPECT_FALSE(state->lock()->persisted.account.has_value());
    }
  }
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

template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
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
