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
#include "json/reader.hpp"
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

// One request: the answer's body when the final status is below 400 (empty for BodyUse::Ignore),
// or the ApiError. `path` begins with a slash and is appended to the base address as it is.
std::expected<std::string, ApiError> request(const Tracker& tracker, std::string_view method,
                                             std::string_view path, std::string_view token,
                                             std::optional<std::string> json_body, BodyUse use);

// A JSON answer read as one value; a fault is Unavailable "Failed to read JSON: {}".
std::expected<json::Value, ApiError> read_json_answer(std::string_view body);

std::expected<Me, ApiError> fetch_me(const Tracker& tracker, std::string_view token);
std::expected<Summary, ApiError> fetch_summary(const Tracker& tracker, std::string_view token);
std::expected<void, ApiError> post_event(const Tracker& tracker, std::string_view token,
                                         const ClientEvent& event);

}  // namespace korvalen::server
