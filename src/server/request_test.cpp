// Tracker requests over real HTTP and HTTPS on loopback against the fake tracker.
#include "server/request.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "client_state/build_settings.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/fake_tracker.hpp"

namespace korvalen::server {
namespace {

using test_support::Answer;
using test_support::FakeTracker;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A deadline far past any answer of these tests: they are about what the answers hold, and a
// loaded machine moves the ten-mebibyte bodies slowly. The deadline tests set their own.
constexpr auto kNoDeadline = std::chrono::seconds(120);

Tracker tracker_for(const FakeTracker& fake) {
  return Tracker{fake.base_url(), kNoDeadline};
}

std::string text_of(const ApiError& error) {
  if (auto* r = std::get_if<Rejected>(&error)) return r->text;
  if (auto* u = std::get_if<Unavailable>(&error)) return u->text;
  return "Unauthorized";
}

TEST(Request, SendsTheSharedHeadersAndACompactBody) {
  FakeTracker fake;
  fake.answer("POST", "/api/client/events", {204});
  auto sent =
      post_event(tracker_for(fake), kToken, Cancelled{"job-1", "2026-03-05T18:04:09.000Z", 1500});
  ASSERT_TRUE(sent.has_value()) << text_of(sent.error());
  auto seen = fake.requests_to("POST", "/api/client/events");
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(r.header("User-Agent"), fmt::format("KorvalenClient/{}", settings::kVersion));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  EXPECT_EQ(r.body, event_json(Cancelled{"job-1", "2026-03-05T18:04:09.000Z", 1500}));
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.header("Expect").has_value());

  fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana"})"});
  ASSERT_TRUE(fetch_me(tracker_for(fake), kToken).has_value());
  auto get = fake.requests_to("GET", "/api/client/me").at(0);
  EXPECT_FALSE(get.header("Content-Type").has_value());
  EXPECT_TRUE(get.body.empty());
}

TEST(Request, FinalStatusDecidesTheOutcome) {
  FakeTracker fake;
  // The same answer to a read (GET whose JSON body is used) and to a post that only has to reach
  // the server: a delivery counts only when the server says it took the request.
  struct Case {
    Answer answer;
    std::optional<ApiError> read;      // none: success
    std::optional<ApiError> delivery;  // none: success
  } cases[] = {
      {{200, "not json at all"}, std::nullopt, std::nullopt},
      {{204}, std::nullopt, std::nullopt},
      // No Location: the 3xx itself is the final answer, and no post arrived anywhere.
      {{302, "moved nowhere"}, std::nullopt, Unavailable{"HTTP 302"}},
      {{399, "?"}, std::nullopt, Unavailable{"HTTP 399"}},
      {{404, "not here", "text/plain"},
       Rejected{"HTTP 404 not here"},
       Rejected{"HTTP 404 not here"}},
      {{401, "expired token"}, Unauthorized{}, Unauthorized{}},
      {{422, "line one\nline \"two\""},
       Rejected{"HTTP 422 line one\nline \"two\""},
       Rejected{"HTTP 422 line one\nline \"two\""}},
      // The server did not process the request: a post is tried again, not dropped.
      {{408, "too slow"}, Rejected{"HTTP 408 too slow"}, Unavailable{"HTTP 408"}},
      {{425, "too early"}, Rejected{"HTTP 425 too early"}, Unavailable{"HTTP 425"}},
      {{429, "later"}, Unavailable{"HTTP 429"}, Unavailable{"HTTP 429"}},
      {{503, "down"}, Unavailable{"HTTP 503"}, Unavailable{"HTTP 503"}},
      {{400, "caf\xE9 ok\xFF", "text/plain"},
       Rejected{"HTTP 400 caf\xEF\xBF\xBD ok\xEF\xBF\xBD"},
       Rejected{"HTTP 400 caf\xEF\xBF\xBD ok\xEF\xBF\xBD"}},
      {{409, "compressed refusal", "text/plain", {}, true},
       Rejected{"HTTP 409 compressed refusal"},
       Rejected{"HTTP 409 compressed refusal"}},
  };
  auto check = [](const auto& outcome, const std::optional<ApiError>& expected, int status,
                  const char* what) {
    if (!expected) {
      EXPECT_TRUE(outcome.has_value())
          << what << " " << status << " " << text_of(outcome.error().error);
    } else {
      ASSERT_FALSE(outcome.has_value()) << what << " " << status;
      EXPECT_EQ(outcome.error().error, *expected) << what << " " << status;
    }
  };
  for (auto& c : cases) {
    fake.answer("GET", "/api/client/summary", c.answer);
    check(request(tracker_for(fake), "GET", "/api/client/summary", kToken, std::nullopt,
                  BodyUse::Json),
          c.read, c.answer.status, "read");
    fake.answer("POST", "/api/client/position", c.answer);
    check(
        request(tracker_for(fake), "POST", "/api/client/position", kToken, "{}", BodyUse::Delivery),
        c.delivery, c.answer.status, "delivery");
  }
}

TEST(Request, ErrorBodyIsReadUpToTenMebibytes) {
  FakeTracker fake;
  const std::size_t limit = 10'485'760;
  fake.answer("GET", "/api/client/summary", {400, std::string(limit, 'x'), "text/plain"});
  auto whole = fetch_summary(tracker_for(fake), kToken);
  ASSERT_FALSE(whole.has_value());
  auto& text = std::get<Rejected>(whole.error()).text;
  EXPECT_EQ(text.size(), limit + 9);
  EXPECT_EQ(text.substr(0, 10), "HTTP 400 x");

  fake.answer("GET", "/api/client/summary", {400, std::string(limit + 1, 'x'), "text/plain"});
  auto over = fetch_summary(tracker_for(fake), kToken);
  EXPECT_EQ(over.error(), ApiError(Rejected{"HTTP 400 "}));

  // The limit applies to the decoded text: a small gzip stream that unpacks past it is cut too.
  fake.answer("GET", "/api/client/summary",
              {400, std::string(limit + 1, 'x'), "text/plain", {}, true});
  EXPECT_EQ(fetch_summary(tracker_for(fake), kToken).error(), ApiError(Rejected{"HTTP 400 "}));
}

TEST(Request, SuccessBodyIsReadUpToTenMebibytes) {
  FakeTracker fake;
  const std::size_t limit = 10'485'760;
  // A name that fills the answer to the byte; both go out gzip-encoded, a few KiB on the wire.
  auto me_of_size = [](std::size_t size) {
    return R"({"name":")" + std::string(size - 11, 'a') + R"("})";
  };
  fake.answer("GET", "/api/client/me", {200, me_of_size(limit), "application/json", {}, true});
  auto whole = fetch_me(tracker_for(fake), kToken);
  ASSERT_TRUE(whole.has_value()) << text_of(whole.error());
  EXPECT_EQ(whole->name.size(), limit - 11);

  fake.answer("GET", "/api/client/me", {200, me_of_size(limit + 1), "application/json", {}, true});
  EXPECT_EQ(fetch_me(tracker_for(fake), kToken).error(),
            ApiError(Unavailable{"Failed to read JSON: answer longer than 10485760 bytes"}));
}

TEST(Request, JsonAnswersAreReadStrictly) {
  FakeTracker fake;
  Tracker tracker = tracker_for(fake);
  fake.answer("GET", "/api/client/me",
              {200, R"({"name":"Ana","avatarUrl":"https://a/p.png"})", "text/html", {}, true});
  EXPECT_EQ(fetch_me(tracker, kToken).value(), (Me{"Ana", "https://a/p.png"}));

  fake.answer("GET", "/api/client/me", {200, "<!doctype html><title>Login</title>", "text/html"});
  auto html = fetch_me(tracker, kToken);
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error(),
            ApiError(Unavailable{"Failed to read JSON: invalid literal at line 1 column 1"}));

  fake.answer("GET", "/api/client/me", {200, R"({"avatarUrl":null})"});
  EXPECT_EQ(fetch_me(tracker, kToken).error(),
            ApiError(Unavailable{"Failed to read JSON: missing field `name` at line 1 column 18"}));

  fake.answer("GET", "/api/client/summary",
              {200, R"({"deliveries":2,"distanceKm":5.5,"vtcName":"K","recent":[]})"});
  auto summary = fetch_summary(tracker, kToken);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->vtc_name, "K");
}

TEST(Request, RedirectsAreFollowedWithoutTheToken) {
  FakeTracker fake;
  fake.answer("GET", "/api/client/me", {302, "", "text/plain", {{"Location", "/hop1"}}});
  fake.answer("GET", "/hop1", {307, "", "text/plain", {{"Location", fake.base_url() + "/hop2"}}});
  fake.answer("GET", "/hop2", {401});
  EXPECT_EQ(fetch_me(tracker_for(fake), kToken).error(), ApiError(Unauthorized{}));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_FALSE(seen[1].header("Authorization").has_value());
  EXPECT_FALSE(seen[2].header("Authorization").has_value());
  EXPECT_EQ(seen[2].header("User-Agent"), fmt::format("KorvalenClient/{}", settings::kVersion));

  // A POST redirected with 301, 302 or 303 would arrive as a GET: a post whose answer is read
  // goes on as one, a post that has to reach the server stops there, undelivered.
  fake.answer("POST", "/api/client/dispatches", {303, "", "text/plain", {{"Location", "/seen"}}});
  fake.answer("GET", "/seen", {200, "[]"});
  EXPECT_EQ(
      request(tracker_for(fake), "POST", "/api/client/dispatches", kToken, "{}", BodyUse::Json),
      "[]");
  for (int status : {301, 302, 303}) {
    fake.answer("POST", "/api/client/events", {status, "", "text/plain", {{"Location", "/seen"}}});
    auto sent = request(tracker_for(fake), "POST", "/api/client/events", kToken, "{\"a\":1}",
                        BodyUse::Delivery);
    ASSERT_FALSE(sent.has_value()) << status;
    EXPECT_EQ(sent.error().error, ApiError(Unavailable{fmt::format("HTTP {}", status)}));
  }
  EXPECT_EQ(fake.requests_to("GET", "/seen").size(), 1u);
  // With 307 it keeps its method and body, and is delivered where it was sent.
  fake.answer("POST", "/api/client/position", {307, "", "text/plain", {{"Location", "/kept"}}});
  fake.answer("POST", "/kept", {201});
  EXPECT_TRUE(request(tracker_for(fake), "POST", "/api/client/position", kToken, "{\"b\":2}",
                      BodyUse::Delivery));
  auto kept = fake.requests_to("POST", "/kept").at(0);
  EXPECT_EQ(kept.body, "{\"b\":2}");
  EXPECT_FALSE(kept.header("Authorization").has_value());
}

TEST(Request, AtMostFiveRedirects) {
  FakeTracker fake;
  for (int i = 0; i < 6; ++i)
    fake.answer("GET", "/r" + std::to_string(i),
                {302, "", "text/plain", {{"Location", "/r" + std::to_string(i + 1)}}});
  fake.answer("GET", "/r5", {200, "{}"});
  EXPECT_TRUE(
      request(tracker_for(fake), "GET", "/r0", kToken, std::nullopt, BodyUse::Json).has_value());

  fake.answer("GET", "/r5", {302, "", "text/plain", {{"Location", "/r6"}}});
  auto too_many = request(tracker_for(fake), "GET", "/r0", kToken, std::nullopt, BodyUse::Json);
  EXPECT_EQ(too_many.error().error,
            ApiError(Unavailable{fake.base_url() + "/r5: Too Many Redirects"}));

  fake.answer("GET", "/ftp", {302, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}});
  auto scheme = request(tracker_for(fake), "GET", "/ftp", kToken, std::nullopt, BodyUse::Json);
  EXPECT_TRUE(text_of(scheme.error().error).starts_with("ftp://127.0.0.1/x: Unknown Scheme"))
      << text_of(scheme.error().error);
}

TEST(Request, TransportFailuresNameTheAddressAndKind) {
  auto deadline = std::chrono::milliseconds(300);
  test_support::SilentServer silent;
  Tracker hung{silent.base_url(), deadline};
  auto started = std::chrono::steady_clock::now();
  auto never = fetch_me(hung, kToken);
  auto took = std::chrono::steady_clock::now() - started;
  std::string text = text_of(never.error());
  EXPECT_TRUE(std::holds_alternative<Unavailable>(never.error()));
  EXPECT_TRUE(text.starts_with(silent.base_url() + "/api/client/me: Network Error")) << text;
  EXPECT_LT(took, std::chrono::seconds(5));  // the deadline, not some later time-out, ended it

  std::uint16_t free_port = 0;
  {
    auto probe = platform::LoopbackListener::open(0, 1).value();
    free_port = probe.port().value();
  }
  std::string closed = "http://127.0.0.1:" + std::to_string(free_port);
  auto refused = fetch_me(Tracker{closed, deadline}, kToken);
  EXPECT_TRUE(text_of(refused.error()).starts_with(closed + "/api/client/me: Connection Failed"))
      << text_of(refused.error());

  auto dns = fetch_me(Tracker{"http://no-such-host.invalid", deadline}, kToken);
  EXPECT_TRUE(
      text_of(dns.error()).starts_with("http://no-such-host.invalid/api/client/me: Dns Failed"))
      << text_of(dns.error());

  for (const auto& e : {never.error(), refused.error(), dns.error()})
    EXPECT_EQ(text_of(e).find(kToken), std::string::npos);
}

TEST(Request, BodyCutByTheDeadline) {
  FakeTracker fake;
  // Time enough to connect and have the status on a loaded machine; the bodies stall for longer
  // than any request waits (until the tracker is dropped).
  Tracker tracker{fake.base_url(), std::chrono::seconds(5)};
  auto pause = std::chrono::minutes(10);
  fake.answer("GET", "/api/client/me",
              {200, R"({"name":"Ana","avatarUrl":null})", "application/json", {}, false, pause});
  auto late = fetch_me(tracker, kToken);
  ASSERT_FALSE(late.has_value());
  // The time-out's own text, without the JSON reader's prefix.
  EXPECT_TRUE(text_of(late.error()).starts_with(fake.base_url() + "/api/client/me: Network Error"))
      << text_of(late.error());

  fake.answer("GET", "/api/client/summary",
              {404, "a refusal that stalls", "text/plain", {}, false, pause});
  EXPECT_EQ(fetch_summary(tracker, kToken).error(), ApiError(Rejected{"HTTP 404 "}));

  // A post whose answer body is never needed succeeds as soon as the status is known.
  fake.answer("POST", "/api/client/events",
              {200, "a slow body nobody reads", "text/plain", {}, false, pause});
  EXPECT_TRUE(post_event(tracker, kToken, Cancelled{"j", "t", std::nullopt}).has_value());
}

TEST(Request, ProxySettingsOfTheEnvironmentAreIgnored) {
  FakeTracker fake;
  fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana"})"});
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    test_support::set_environment(name, "http://127.0.0.1:9");
  auto me = fetch_me(tracker_for(fake), kToken);
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    test_support::unset_environment(name);
  EXPECT_TRUE(me.has_value());
}

#if KORVALEN_TEST_TLS
TEST(Request, TlsIsVerifiedAgainstTheGivenRoots) {
  auto tls = test_support::make_test_tls();
  FakeTracker fake(tls);
  fake.answer("GET", "/api/client/me", {200, R"({"name":"Ana"})"});
  Tracker trusted{fake.base_url(), kNoDeadline, tls.ca_pem};
  EXPECT_EQ(fetch_me(trusted, kToken).value().name, "Ana");
  // HTTP/1.1 only: HTTP/2 is never offered, even to a server that might take it.
  EXPECT_EQ(fake.offered_protocols(), std::vector<std::string>{"http/1.1"});

  auto other = test_support::make_test_tls();
  for (Tracker untrusted : {Tracker{fake.base_url(), kNoDeadline, other.ca_pem},
                            Tracker{fake.base_url(), kNoDeadline}}) {
    auto refused = fetch_me(untrusted, kToken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(
        text_of(refused.error()).starts_with(fake.base_url() + "/api/client/me: Network Error"))
        << text_of(refused.error());
  }
  EXPECT_EQ(fake.requests().size(), 1u);  // the refused handshakes never became requests
  EXPECT_FALSE(builtin_root_certificates().empty());
  EXPECT_TRUE(builtin_root_certificates().starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST(Request, RedirectsNeverLeaveTls) {
  auto tls = test_support::make_test_tls();
  FakeTracker secure(tls);
  FakeTracker clear;
  clear.answer("GET", "/api/client/me", {200, R"({"name":"Mallory"})"});
  Tracker tracker{secure.base_url(), std::chrono::seconds(5), tls.ca_pem};
  std::string target = clear.base_url() + "/api/client/me";
  for (const std::string& location : {target, "HTTP" + target.substr(4)}) {
    secure.answer("GET", "/api/client/me", {302, "", "text/plain", {{"Location", location}}});
    auto me = fetch_me(tracker, kToken);
    ASSERT_FALSE(me.has_value()) << location;
    EXPECT_TRUE(std::holds_alternative<Unavailable>(me.error()));
    EXPECT_TRUE(text_of(me.error()).starts_with(target + ": Unknown Scheme"))
        << text_of(me.error());
  }
  EXPECT_TRUE(clear.requests().empty());

  secure.answer("GET", "/api/client/me",
                {302, "", "text/plain", {{"Location", secure.base_url() + "/moved"}}});
  secure.answer("GET", "/moved", {200, R"({"name":"Ana"})"});
  EXPECT_EQ(fetch_me(tracker, kToken).value().name, "Ana");
}

#endif

}  // namespace
}  // namespace korvalen::server
