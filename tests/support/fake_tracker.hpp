// A fake tracker server for tests: real HTTP (or HTTPS) on 127.0.0.1 at a port the system picks,
// answering by script per method and path and recording every request it receives.
//
//   test_support::FakeTracker tracker;  // HTTP; FakeTracker tracker(make_test_tls()) for HTTPS
//   tracker.answer("GET", "/api/client/me", {200, R"({"name":"Ana"})"});
//   tracker.answer_in_turn("POST", "/api/client/events", {{503}, {200}});   // 503 once, then 200
//   tracker.answer_with("GET", "/x", [&](const RecordedRequest& r) { ...; return Answer{200}; });
//   ... run the code under test against tracker.base_url() ...
//   auto sent = tracker.requests_to("POST", "/api/client/events");
//   sent[0].header("authorization"), sent[0].body
//
// A request that matches no script gets 404 with an empty body. Bodies go out exactly as
// scripted (never compressed unless `gzip` is set). Handlers run on the server's own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loopback_listener.hpp"

namespace korvalen::test_support {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra ones, e.g. {"Location", "/x"}
  bool gzip = false;  // send the body gzip-encoded, with Content-Encoding: gzip
  // Send the first half of the body, wait this long, then the rest (a server that stalls). The
  // wait ends early, without the rest, when the tracker is dropped.
  std::chrono::milliseconds pause_midway{0};
};

// A test certificate authority and a server certificate it signed for 127.0.0.1 and localhost,
// made fresh (EC P-256) when called. `ca_pem` is what a client is given as its root set.
// OpenSSL makes them (KORVALEN_TEST_TLS is 1 where it is linked in); a Windows test program run
// inside the host's test servers gets them, and its HTTPS trackers' TLS, from there
// (host_tls.hpp).
struct TestTls {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};
TestTls make_test_tls();

class FakeTracker {
 public:
  FakeTracker();                             // HTTP
  explicit FakeTracker(const TestTls& tls);  // HTTPS with tls.cert_pem / tls.key_pem
  ~FakeTracker();
  FakeTracker(const FakeTracker&) = delete;
  FakeTracker& operator=(const FakeTracker&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", to be used as the site address
  // ("https://localhost:PORT" when the host carries the TLS: Windows checks names only).
  std::string base_url() const;

  // Every later request with this method and path gets `answer` (replacing any earlier script).
  void answer(std::string method, std::string path, Answer answer);
  // The next requests get these answers one by one; the last one then repeats.
  void answer_in_turn(std::string method, std::string path, std::vector<Answer> answers);
  // Each request is answered by `handler`, called on the server's thread after it was recorded;
  // it may wait, or change the test's state before answering.
  void answer_with(std::string method, std::string path,
                   std::function<Answer(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  // HTTPS: the application protocols (ALPN) each TLS client offered, one text per connection
  // ("h2,http/1.1", say; empty when it offered none). The server picks none, so HTTP/1.1 goes on.
  std::vector<std::string> offered_protocols() const;
  // Waits until at least `count` requests have been recorded; false when `bound` passed first.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port that takes connections (the system completes them) and never answers a byte: a hung
// server for deadline tests. Nothing is listening once it is dropped.
struct SilentServer {
  platform::LoopbackListener listener = platform::LoopbackListener::open(0, 64).value();
  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(listener.port().value());
  }
};

}  // namespace korvalen::test_support
