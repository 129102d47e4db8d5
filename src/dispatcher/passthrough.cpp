// The page's pass-through to the tracker server's dispatcher API: a narrow set of paths and
// methods forwarded with the account's token, the server's JSON answer handed back untouched.
#include <fmt/format.h>

#include "dispatcher/commands.hpp"
#include "server/http_client.hpp"
#include "server/request.hpp"

namespace korvalen::dispatcher {
namespace {

constexpr std::string_view kRefused = "Appel non autorisé.";

bool allowed_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '?' || c == '=' || c == '_' || c == '-';
}

// Only the dispatcher's own resources, and only characters that need no encoding in a URL, so
// the page can never reach another part of the API or smuggle a second query or a fragment.
bool allowed_path(std::string_view path) {
  if (!path.starts_with("/dispatches") && !path.starts_with("/vtc-missions/")) return false;
  for (char c : path)
    if (!allowed_character(c)) return false;
  return true;
}

bool allowed_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "DELETE";
}

std::optional<std::string> account_token(ClientState& state) {
  auto locked = state.lock();
  if (!locked->persisted.account) return std::nullopt;
  return locked->persisted.account->token;
}

std::string refusal_text(const server::HttpAnswer& answer) {
  if (!answer.body_error && !answer.body_over_limit) {
    if (auto value = json::parse_strict(answer.body)) {
      if (value->is_object()) {
        auto error = value->find("error");
        if (error != value->end() && error->is_string()) return error->get<std::string>();
      }
    }
  }
  return fmt::format("Le site a répondu par une erreur ({}).", answer.status);
}

}  // namespace

std::expected<json::Value, std::string> dispatcher_command(ClientState& state,
                                                           const Services& services,
                                                           std::string_view method,
                                                           std::string_view path,
                                                           const json::Value& body) {
  if (!allowed_path(path) || !allowed_method(method)) return std::unexpected(std::string(kRefused));
  auto token = account_token(state);
  if (!token) return std::unexpected(std::string("Connectez-vous pour utiliser le dispatcher."));

  server::Tracker tracker = server::tracker_of(services);
  std::optional<std::string> json_body;
  if (!body.is_null()) json_body = body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  server::HttpRequest http{std::string(method),
                           fmt::format("{}/api/client{}", tracker.site_url, path),
                           std::move(*token), std::move(json_body)};
  server::HttpOutcome outcome =
      server::perform(http, server::BodyUse::JsonAndEveryRefusal,
                      server::HttpSettings{tracker.deadline, tracker.root_certificates});
  if (!outcome)
    return std::unexpected(fmt::format("Serveur injoignable : {}", outcome.error().text));
  const server::HttpAnswer& answer = *outcome;
  if (answer.status == 401)
    return std::unexpected(std::string("Session expirée, reconnectez-vous."));
  if (answer.status >= 400) return std::unexpected(refusal_text(answer));
  if (answer.body_error) {
    if (answer.body_error->timed_out) return std::unexpected(answer.body_error->text);
    return std::unexpected(fmt::format("Failed to read JSON: {}", answer.body_error->text));
  }
  auto value = json::parse_strict(answer.body);
  if (!value) return std::unexpected(fmt::format("Failed to read JSON: {}", value.error()));
  return std::move(*value);
}

}  // namespace korvalen::dispatcher
