// Requests to the tracker server: its address and the request settings, the one request shape
// (method, path under the base address, bearer token, optional JSON body) with its outcome
// rules, and the client API calls built on it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client_state/client_event.hpp"
#include "client_state/records.hpp"
#include "client_state/services.hpp"
#include "json/value.hpp"
#include "server/answers.hpp"
#include "server/api_error.hpp"
#include "server/root_certificates.hpp"

namespace korvalen::server {

// Where and how to reach the tracker. The program uses the base address of its Services with the
// 10 s deadline and the built-in roots; tests shorten the deadline and bring their own CA.
struct Tracker {
  std::string site_url;  // scheme and host, no trailing slash
  std::chrono::milliseconds deadline{10'000};
  std::string_view root_certificates = builtin_root_certificates();
};

Tracker tracker_of(const Services& services);

// Why a request gave no answer to use. Every caller reads `error`; the dispatcher pass-through,
// which shows the page the server's own words, also reads what the server answered.
struct RequestFailure {
  ApiError error;
  long status = 0;  // the final answer's status; 0 when no answer arrived
  // With BodyUse::JsonAndEveryRefusal: the body of an answer of 400 or more, when it was read
  // whole.
  std::optional<std::string> refused_body;
};

// One request: the answer's body when the final status is below 400 (empty for
// BodyUse::Delivery, which succeeds only on 2xx), or why there is none. `path` begins with a slash
// and is appended to the base address as it is.
std::expected<std::string, RequestFailure> request(const Tracker& tracker, std::string_view method,
                                                   std::string_view path, std::string_view token,
                                                   std::optional<std::string> json_body,
                                                   BodyUse use);

// A JSON answer read as one value; a fault is unreadable_answer.
std::expected<json::Value, ApiError> read_json_answer(std::string_view body);

std::expected<Me, ApiError> fetch_me(const Tracker& tracker, std::string_view token);
std::expected<Summary, ApiError> fetch_summary(const Tracker& tracker, std::string_view token);
std::expected<void, ApiError> post_event(const Tracker& tracker, std::string_view token,
                                         const ClientEvent& event);

}  // namespace korvalen::server
