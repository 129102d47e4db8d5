#include "auth/callback_request.hpp"

#include <vector>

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

TEST(CallbackRequest, ReadsOneBoundedLine) {
  const std::string longest = "GET /" + std::string(kMaxRequestLine - 6, 'a') + "\n";
  ASSERT_EQ(longest.size(), kMaxRequestLine);
  struct Case {
    std::vector<std::string> chunks;  // as they arrive
    bool closed;                      // the peer closes after the last chunk
    LineProgress progress;
    std::string line;
  } cases[] = {
      {{"GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
       false,
       LineProgress::Complete,
       "GET /a HTTP/1.1\r\n"},
      {{"GET /callback?st", "ate=1 HTTP/1.1\nrest"},
       false,
       LineProgress::Complete,
       "GET /callback?state=1 HTTP/1.1\n"},
      {{"GET /callback?st"}, false, LineProgress::More, "GET /callback?st"},
      {{"GET /callback?state=1"}, true, LineProgress::Complete, "GET /callback?state=1"},
      {{"GET /", longest.substr(5)}, false, LineProgress::Complete, longest},
      {{"G", longest}, false, LineProgress::Refused, ""},
      {{std::string(kMaxRequestLine - 1, 'a'), "a"}, false, LineProgress::Refused, ""},
      {{"GET /caf\xE9 HTTP/1.1\r\n"}, false, LineProgress::Refused, ""},
      {{"GET /caf\xC3", "\xA9 HTTP/1.1\r\n"},
       false,
       LineProgress::Complete,
       "GET /caf\xC3\xA9 HTTP/1.1\r\n"},  // a character cut between two reads
  };
  for (const auto& c : cases) {
    std::string line;
    LineProgress progress = LineProgress::More;
    for (std::size_t i = 0; i < c.chunks.size() && progress == LineProgress::More; ++i)
      progress = add_to_request_line(line, c.chunks[i], c.closed && i + 1 == c.chunks.size());
    EXPECT_EQ(progress, c.progress) << c.chunks[0].substr(0, 40);
    if (progress != LineProgress::Refused) {
      EXPECT_EQ(line, c.line);
    }
  }
}

}  // namespace
}  // namespace korvalen::auth
