#include "auth/callback_request.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace korvalen::auth {
namespace {

const std::string kState = "0123456789abcdef0123456789abcdef";

TEST(CallbackRequest, JudgesTheTargetByItsStatePiece) {
  struct Case {
    std::string line;
    bool valid;
  } cases[] = {
      {"GET /callback?state=" + kState + " HTTP/1.1\r\n", true},
      {"GET /callback?code=42&state=" + kState + " HTTP/1.1\r\n", true},
      {"GET /callback?state=" + kState + "&code=42 HTTP/1.1\r\n", true},
      {"GET /callback?x=1?state=" + kState + " HTTP/1.1\r\n", true},
      {"  POST\t/callback?state=" + kState, true},  // method unread, leading blanks skipped
      {"GET\xE3\x80\x80/callback?state=" + kState + "\xC2\xA0junk", true},  // Unicode white space
      {"GET /callback?state=" + kState.substr(0, 31) + "0 HTTP/1.1\r\n", false},
      {"GET /callback?state=0123456789ABCDEF0123456789ABCDEF HTTP/1.1\r\n", false},
      {"GET /callback?state%3D" + kState + " HTTP/1.1\r\n", false},
      {"GET /callback?state=" + kState.substr(0, 10) + "%61" + kState.substr(11) + " HTTP/1.1\r\n",
       false},
      {"GET /callback?state=" + kState + "#top HTTP/1.1\r\n", false},
      {"GET /callback?STATE=" + kState + " HTTP/1.1\r\n", false},
      {"GET /callback?xstate=" + kState + " HTTP/1.1\r\n", false},
      {"GET /favicon.ico HTTP/1.1\r\n", false},
      {"GET /callbacks?state=" + kState + " HTTP/1.1\r\n", false},
      {"GET /other/callback?state=" + kState + " HTTP/1.1\r\n", false},
      {"GET /callback?state=" + kState.substr(0, 8) + " " + kState.substr(8) + "\r\n", false},
      {"/callback?state=" + kState, false},  // the target is the second word
      {"GET", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_callback(c.line, kState), c.valid) << c.line;
}

TEST(CallbackRequest, AnswersAreExact) {
  EXPECT_EQ(kAnswerPage.size(), 223u);
  EXPECT_EQ(callback_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 223\r\n"
            "Connection: close\r\n\r\n" +
                std::string(kAnswerPage));
  EXPECT_EQ(
      callback_answer(false),
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
}

// Reads what a peer sends through a real loopback connection.
std::optional<std::string> line_from_peer(
    const std::function<void(platform::LoopbackConnection&)>& peer,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
  auto listener = platform::LoopbackListener::open(0, 4).value();
  auto client = platform::connect_loopback(listener.port().value()).value();
  auto server = listener.accept().value();
  std::thread writer([&] { peer(client); });
  auto line = read_request_line(server, timeout);
  writer.join();
  return line;
}

TEST(CallbackRequest, ReadsOneBoundedLine) {
  auto first =
      line_from_peer([](auto& c) { (void)c.send_all("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"); });
  EXPECT_EQ(first, "GET /a HTTP/1.1\r\n");

  auto in_pieces = line_from_peer([](auto& c) {
    (void)c.send_all("GET /callback?st");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)c.send_all("ate=1 HTTP/1.1\nrest");
  });
  EXPECT_EQ(in_pieces, "GET /callback?state=1 HTTP/1.1\n");

  auto no_feed = line_from_peer([](auto& c) {
    (void)c.send_all("GET /callback?state=1");
    c.shutdown_send();
  });
  EXPECT_EQ(no_feed, "GET /callback?state=1");

  std::string longest = "GET /" + std::string(kMaxRequestLine - 6, 'a') + "\n";
  ASSERT_EQ(longest.size(), kMaxRequestLine);
  EXPECT_EQ(line_from_peer([&](auto& c) { (void)c.send_all(longest); }), longest);
  EXPECT_FALSE(line_from_peer([&](auto& c) { (void)c.send_all("G" + longest); }).has_value());

  EXPECT_FALSE(
      line_from_peer([](auto& c) { (void)c.send_all("GET /caf\xE9 HTTP/1.1\r\n"); }).has_value());
  auto silent = line_from_peer([](auto&) {}, std::chrono::milliseconds(100));
  EXPECT_FALSE(silent.has_value());
}

}  // namespace
}  // namespace korvalen::auth
