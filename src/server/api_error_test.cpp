#include "server/api_error.hpp"

#include <gtest/gtest.h>

#include "server/utf8.hpp"

namespace korvalen::server {
namespace {

HttpOutcome answer(long status, std::string body = "", bool over_limit = false) {
  return HttpAnswer{status, std::move(body), std::nullopt, over_limit};
}

TEST(ClassifyApiError, SortsByStatusAndReadsOnlyRefusalBodies) {
  struct Case {
    HttpOutcome outcome;
    ApiError expected;
  } cases[] = {
      {answer(401, "go away"), Unauthorized{}},
      {answer(404, "not here"), Rejected{"HTTP 404 not here"}},
      {answer(400), Rejected{"HTTP 400 "}},
      {answer(499, "x"), Rejected{"HTTP 499 x"}},
      {answer(422, std::string(16, 'a'), true), Rejected{"HTTP 422 "}},
      {answer(429, "slow down"), Unavailable{"HTTP 429"}},
      {answer(500, "boom"), Unavailable{"HTTP 500"}},
      {answer(503), Unavailable{"HTTP 503"}},
      {answer(600), Unavailable{"HTTP 600"}},
      {std::unexpected(TransportError{"http://h/p: Connection Failed: refused"}),
       Unavailable{"http://h/p: Connection Failed: refused"}},
  };
  for (auto& c : cases) EXPECT_EQ(classify_api_error(std::move(c.outcome)), c.expected);

  HttpAnswer cut{404, "partial", TransportError{"u: Network Error: timed out", true}, false};
  EXPECT_EQ(classify_api_error(cut), ApiError(Rejected{"HTTP 404 "}));
}

TEST(DebugApiError, QuotesAndEscapesLikeADebugString) {
  struct Case {
    ApiError error;
    std::string expected;
  } cases[] = {
      {Unauthorized{}, "Unauthorized"},
      {Rejected{"HTTP 422 line\n\"quoted\""}, R"(Rejected("HTTP 422 line\n\"quoted\""))"},
      {Unavailable{"HTTP 503"}, R"(Unavailable("HTTP 503"))"},
      {Rejected{"a\\b\tc\rd"}, R"(Rejected("a\\b\tc\rd"))"},
      {Rejected{std::string("nul\0x", 5)}, R"(Rejected("nul\0x"))"},
      {Rejected{"bell\x07 del\x7f"}, R"(Rejected("bell\u{7} del\u{7f}"))"},
      {Rejected{"refusé l'événement ✓"}, R"(Rejected("refusé l'événement ✓"))"},
      {Rejected{"e\xCC\x81 zw\xE2\x80\x8B nb\xC2\xA0"}, R"(Rejected("e\u{301} zw\u{200b} nb\u{a0}"))"},
      {Rejected{"\xF0\x9F\x9A\x9A truck"}, "Rejected(\"\xF0\x9F\x9A\x9A truck\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_api_error(c.error), c.expected);
}

TEST(LossyUtf8, ReplacesEachMalformedSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut-off sequence: one U+FFFD
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x9A", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace korvalen::server
