// The request shape every caller uses and the client API calls on it.
#include "server/request.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"

namespace korvalen::server {
namespace {

std::unexpected<ApiError> unreadable(const std::string& description) {
  return std::unexpected(unreadable_answer(description));
}

// Whether a post that has to reach the server got an answer that says it did. A final 3xx did
// not take it (a redirect without a target, or one that would have made it a GET), nor did 408
// and 425, where the server says it did not process the request: all of them are tried again,
// while the other refusals stay refusals.
bool taken_for_delivery(long status) {
  if (status >= 300 && status < 400) return false;
  return status != 408 && status != 425;
}

template <typename T>
std::expected<T, ApiError> fetch_record(const Tracker& tracker, std::string_view path,
                                        std::string_view token,
                                        std::expected<T, std::string> (*read)(std::string_view)) {
  auto body = request(tracker, "GET", path, token, std::nullopt, BodyUse::Json);
  if (!body) return std::unexpected(std::move(body.error().error));
  auto record = read(*body);
  if (!record) return unreadable(record.error());
  return std::move(*record);
}

}  // namespace

Tracker tracker_of(const Services& services) {
  return Tracker{services.site_url};
}

std::expected<std::string, RequestFailure> request(const Tracker& tracker, std::string_view method,
                                                   std::string_view path, std::string_view token,
                                                   std::optional<std::string> json_body,
                                                   BodyUse use) {
  HttpRequest http{std::string(method), tracker.site_url + std::string(path), std::string(token),
                   std::move(json_body)};
  HttpOutcome outcome =
      perform(http, use, HttpSettings{tracker.deadline, tracker.root_certificates});
  if (!outcome) return std::unexpected(RequestFailure{classify_api_error(std::move(outcome))});
  long status = outcome->status;
  if (use == BodyUse::Delivery && !taken_for_delivery(status))
    return std::unexpected(RequestFailure{Unavailable{fmt::format("HTTP {}", status)}, status});
  if (status >= 400) {
    std::optional<std::string> kept;
    if (use == BodyUse::JsonAndEveryRefusal && !outcome->body_error && !outcome->body_over_limit)
      kept = outcome->body;
    return std::unexpected(
        RequestFailure{classify_api_error(std::move(outcome)), status, std::move(kept)});
  }
  if (use != BodyUse::Delivery && outcome->body_over_limit)
    return std::unexpected(RequestFailure{
        unreadable_answer(fmt::format("answer longer than {} bytes", kErrorBodyLimit)), status});
  if (use != BodyUse::Delivery && outcome->body_error) {
    // A body cut short by the deadline says so in the time-out's own words.
    ApiError error = outcome->body_error->timed_out
                         ? ApiError(Unavailable{outcome->body_error->text})
                         : unreadable_answer(outcome->body_error->text);
    return std::unexpected(RequestFailure{std::move(error), status});
  }
  return std::move(outcome->body);
}

std::expected<json::Value, ApiError> read_json_answer(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return unreadable(value.error());
  return std::move(*value);
}

std::expected<Me, ApiError> fetch_me(const Tracker& tracker, std::string_view token) {
  return fetch_record<Me>(tracker, "/api/client/me", token, &read_me);
}

std::expected<Summary, ApiError> fetch_summary(const Tracker& tracker, std::string_view token) {
  return fetch_record<Summary>(tracker, "/api/client/summary", token, &read_summary);
}

std::expected<void, ApiError> post_event(const Tracker& tracker, std::string_view token,
                                         const ClientEvent& event) {
  auto sent =
      request(tracker, "POST", "/api/client/events", token, event_json(event), BodyUse::Delivery);
  if (!sent) return std::unexpected(std::move(sent.error().error));
  return {};
}

}  // namespace korvalen::server
