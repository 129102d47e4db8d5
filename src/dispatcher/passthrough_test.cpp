// The pass-through to the dispatcher API: what it lets through, how it sends it, and how each
// kind of answer reaches the page.
#include <gtest/gtest.h>

#include "dispatcher/commands.hpp"
#include "json/reader.hpp"
#include "tests/support/dispatcher_fixture.hpp"
#include "tests/support/json_printer.hpp"

namespace korvalen::dispatcher {
namespace {

using json::Value;
using test_support::DispatcherFixture;

TEST(DispatcherCommand, RefusedPathsAndMethodsNeverReachTheServerNorTheAccount) {
  DispatcherFixture f;
  f.state.lock()->persisted.account.reset();
  const std::pair<std::string, std::string> refused[] = {
      {"GET", "/vtc-missions"},       {"GET", "/Dispatches"},     {"GET", "/dispatches/a.b"},
      {"GET", "/dispatches?a=1&b=2"}, {"GET", "/dispatches/%41"}, {"GET", ""},
      {"GET", "/dispatches#x"},       {"GET", "/dispatches/é"},   {"GET", "/dispatches/a b"},
      {"get", "/dispatches"},         {"PUT", "/dispatches"},     {"PATCH", "/dispatches"},
      {"GET ", "/dispatches"},        {"", "/dispatches"},
  };
  for (const auto& [method, path] : refused) {
    auto result = dispatcher_command(f.state, f.services, method, path, Value());
    ASSERT_FALSE(result) << method << " " << path;
    EXPECT_EQ(result.error(), "Appel non autorisé.") << method << " " << path;
  }
  EXPECT_TRUE(f.tracker.requests().empty());
  auto allowed = dispatcher_command(f.state, f.services, "GET", "/dispatches", Value());
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error(), "Connectez-vous pour utiliser le dispatcher.");
}

TEST(DispatcherCommand, AllowedPathsGoAsTheyAreWithTheToken) {
  DispatcherFixture f;
  const struct {
    std::string method, path, server_path;
  } allowed[] = {
      {"GET", "/dispatches", "/api/client/dispatches"},
      {"GET", "/dispatches?catalogue=ETS2", "/api/client/dispatches"},
      {"DELETE", "/dispatches/abc-123", "/api/client/dispatches/abc-123"},
      {"POST", "/vtc-missions/42", "/api/client/vtc-missions/42"},
      {"GET", "/dispatchesX", "/api/client/dispatchesX"},
  };
  for (const auto& row : allowed) {
    f.tracker.answer(row.method, row.server_path, {200, R"({"ok":true})"});
    auto result = dispatcher_command(f.state, f.services, row.method, row.path, Value());
    ASSERT_TRUE(result) << row.path << ": " << result.error();
    EXPECT_EQ(*result, Value({{"ok", true}}));
    auto sent = f.tracker.requests_to(row.method, row.server_path);
    ASSERT_FALSE(sent.empty()) << row.path;
    EXPECT_EQ(sent.back().target, "/api/client" + row.path);
    EXPECT_EQ(sent.back().header("authorization"), "Bearer tok-123");
  }
}

TEST(DispatcherCommand, BodyNullSendsNothingAndAnEmptyObjectIsSent) {
  DispatcherFixture f;
  f.tracker.answer("POST", "/api/client/dispatches", {200, "{}"});
  ASSERT_TRUE(dispatcher_command(f.state, f.services, "POST", "/dispatches", Value()));
  ASSERT_TRUE(dispatcher_command(f.state, f.services, "POST", "/dispatches", Value::object()));
  auto sent = f.tracker.requests_to("POST", "/api/client/dispatches");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("content-type"), std::nullopt);
  EXPECT_EQ(sent[1].body, "{}");
  EXPECT_EQ(sent[1].header("content-type"), "application/json");
}

TEST(DispatcherCommand, AnswersReachThePageAsTheyStand) {
  const struct {
    int status;
    std::string body, content_type;
    std::expected<Value, std::string> expected;
  } rows[] = {
      {200, "null", "application/json", Value()},
      {200, "true", "application/json", Value(true)},
      {200, "42", "application/json", Value(42)},
      {200, R"([1,"a"])", "application/json", Value::parse(R"([1,"a"])")},
      // Any JSON value: a repeated key keeps its last value, as the page's own reader would.
      {200, R"({"a":1,"a":{"b":2,"b":3}})", "application/json", Value::parse(R"({"a":{"b":3}})")},
      // Nesting beyond what any answer needs is refused before anything walks it.
      {200, std::string(100000, '[') + std::string(100000, ']'), "application/json",
       std::unexpected(std::string(
           "Failed to read JSON: nesting deeper than 256 levels at line 1 column 257"))},
      {404, R"({"error":"Mission introuvable"})", "application/json",
       std::unexpected(std::string("Mission introuvable"))},
      {404, R"({"error":404})", "application/json",
       std::unexpected(std::string("Le site a répondu par une erreur (404)."))},
      {500, "<html>oops</html>", "text/html",
       std::unexpected(std::string("Le site a répondu par une erreur (500)."))},
      {503, R"({"error":"Maintenance en cours"})", "application/json",
       std::unexpected(std::string("Maintenance en cours"))},
      {429, R"(["error"])", "application/json",
       std::unexpected(std::string("Le site a répondu par une erreur (429)."))},
      {401, R"({"error":"x"})", "application/json",
       std::unexpected(std::string("Session expirée, reconnectez-vous."))},
  };
  for (const auto& row : rows) {
    DispatcherFixture f;
    f.state.lock()->last_error = "earlier";
    f.tracker.answer("GET", "/api/client/dispatches", {row.status, row.body, row.content_type});
    auto result = dispatcher_command(f.state, f.services, "GET", "/dispatches", Value());
    EXPECT_EQ(result, row.expected) << row.status << " " << row.body;
    auto locked = f.state.lock();
    EXPECT_TRUE(locked->persisted.account.has_value()) << row.status;
    EXPECT_EQ(locked->last_error, "earlier") << row.status;
  }
}

// A small compressed answer that unpacks past 10 MiB is never held whole.
TEST(DispatcherCommand, OversizedAnswerIsAReadingError) {
  DispatcherFixture f;
  std::string huge = "[" + std::string(10'485'760, ' ') + "]";
  f.tracker.answer("GET", "/api/client/dispatches", {200, huge, "application/json", {}, true});
  auto result = dispatcher_command(f.state, f.services, "GET", "/dispatches", Value());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to read JSON: answer longer than 10485760 bytes");
}

TEST(DispatcherCommand, EmptySuccessBodyIsAJsonReadingError) {
  DispatcherFixture f;
  f.tracker.answer("DELETE", "/api/client/dispatches/abc", {204, ""});
  auto result = dispatcher_command(f.state, f.services, "DELETE", "/dispatches/abc", Value());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to read JSON: ")) << result.error();
}

TEST(DispatcherCommand, UnreachableServer) {
  DispatcherFixture f;
  f.services.site_url = "http://127.0.0.1:1";
  auto result = dispatcher_command(f.state, f.services, "GET", "/dispatches", Value());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Serveur injoignable : ")) << result.error();
}

}  // namespace
}  // namespace korvalen::dispatcher
