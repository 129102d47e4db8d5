#include "server/api_error.hpp"

#include <gtest/gtest.h>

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
      {Rejected{"e\xCC\x81 zw\xE2\x80\x8B nb\xC2\xA0"},
       R"(Rejected("e\u{301} zw\u{200b} nb\u{a0}"))"},
      {Rejected{"\xF0\x9F\x9A\x9A truck"}, "Rejected(\"\xF0\x9F\x9A\x9A truck\")"},
      // A Bengali combining sign and an unassigned code point; Bengali letters print.
      {Rejected{"\xE0\xA6\x85\xE0\xA6\x81 \xCD\xB8"},
       "Rejected(\"\xE0\xA6\x85\\u{981} \\u{378}\")"},
      // Private use, a non-character, a line separator and a tag character.
      {Unavailable{"\xEE\x80\x80\xEF\xBF\xBE\xE2\x80\xA8\xF3\xA0\x80\x81"},
       R"(Unavailable("\u{e000}\u{fffe}\u{2028}\u{e0001}"))"},
      // Invalid bytes show as U+FFFD, which prints.
      {Rejected{"a\xE2\x82"
                "A"},
       "Rejected(\"a\xEF\xBF\xBD"
       "A\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_api_error(c.error), c.expected);
}

}  // namespace
}  // namespace korvalen::server
