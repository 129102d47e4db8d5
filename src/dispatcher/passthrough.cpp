// The page's pass-through to the tracker server's dispatcher API: a narrow set of paths and
// methods forwarded with the account's token, the server's JSON answer handed back untouched.
#include <fmt/format.h>

#include "dispatcher/commands.hpp"
#include "json/reader.hpp"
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

// A refusal in the server's own words when it gives them in an `error` member.
std::string refusal_text(long status, const std::optional<std::string>& body) {
  if (body) {
    if (auto value = json::parse_strict(*body)) {
      if (value->is_object()) {
        auto error = value->find("error");
        if (error != value->end() && error->is_string()) return error->get<std::string>();
      }
    }
  }
  return fmt::format("Le site a répondu par une erreur ({}).", status);
}

// The page sees an unreadable success as the reading error itself, not as an unreachable server.
std::string failure_text(const server::RequestFailure& failed) {
  if (failed.status >= 400 && failed.status != 401)
    return refusal_text(failed.status, failed.refused_body);
  if (failed.status != 0 && failed.status < 400)
    return std::get<server::Unavailable>(failed.error).text;
  return server::user_text(failed.error, "");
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

  std::optional<std::string> json_body;
  if (!body.is_null()) json_body = body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  auto answer =
      server::request(server::tracker_of(services), method, fmt::format("/api/client{}", path),
                      *token, std::move(json_body), server::BodyUse::JsonAndEveryRefusal);
  if (!answer) return std::unexpected(failure_text(answer.error()));
  auto value = server::read_json_answer(*answer);
  if (!value) return std::unexpected(std::get<server::Unavailable>(value.error()).text);
  return std::move(*value);
}

}  // namespace korvalen::dispatcher
