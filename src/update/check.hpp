// One update check: ask the update endpoint for the newest release, take it only when it is newer
// than the running client and not already pending, download its package for this platform and
// verify the package's minisign signature against the key of the configuration record. Nothing
// is downloaded when this build has no usable key or the system cannot start installers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client_state/records.hpp"
#include "update/http_get.hpp"
#include "update/release.hpp"

namespace korvalen::update {

struct CheckSettings {
  std::string site_url;         // the tracker's base address; the endpoint is below it
  std::string public_key;       // base64 of a minisign public-key file
  std::string current_version;  // the running client's semantic version
  bool can_install = true;      // false: this system cannot start installers
  HttpLimits check_limits{.total = std::chrono::seconds(30), .max_body = 1 << 20};
  HttpLimits download_limits{.total = std::chrono::minutes(15), .max_body = std::size_t{512} << 20};
};

// Verifies `package` against `signature_base64` with the key, then the trusted comment's
// "version:" fields (when there are any) against `version`.
std::expected<void, std::string> verify_package(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::string_view package, const SemVer& version);

// The check, with the reason when it gives nothing (for tests; nothing is shown or stored).
std::expected<PendingUpdate, std::string> check_update(
    const std::optional<std::string>& pending_version, const CheckSettings& settings);

// The check as the update loop uses it: every failure gives none.
std::optional<PendingUpdate> check_and_download_update(
    const std::optional<std::string>& pending_version, const CheckSettings& settings);

}  // namespace korvalen::update
