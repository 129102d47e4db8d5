// The update check and the package's verification.
#include "update/check.hpp"

#include <fmt/format.h>

#include "update/minisign.hpp"

namespace korvalen::update {
namespace {

std::vector<std::string_view> tab_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto at = text.find('\t');
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// The scheme and host of an absolute address, lower-cased; none when it is not one.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  auto authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[')
    host = host.substr(0, host.find(']') + 1);
  else
    host = host.substr(0, host.find(':'));
  if (host.empty()) return std::nullopt;
  return std::pair{lower(url.substr(0, separator)), lower(host)};
}

// The release description decides what gets installed: it only comes over https.
bool endpoint_allowed(std::string_view url) {
  auto parts = scheme_and_host(url);
  return parts && parts->first == "https";
}

// The package may come from any web address: its signature, not its transport, vouches for it.
bool package_address_allowed(std::string_view url) {
  auto parts = scheme_and_host(url);
  return parts && (parts->first == "https" || parts->first == "http");
}

}  // namespace

std::expected<void, std::string> verify_package(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::string_view package, const SemVer& version) {
  auto key = read_public_key_base64(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature_base64(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  auto trusted = verify(*key, *signature, package);
  if (!trusted) return std::unexpected(trusted.error());
  for (auto field : tab_fields(*trusted)) {
    if (field.substr(0, 8) != "version:") continue;
    auto signed_version = parse_semver(drop_leading_v(field.substr(8)));
    if (!signed_version || *signed_version != version)
      return std::unexpected(fmt::format("the package was signed for version {}", field.substr(8)));
  }
  return {};
}

std::expected<PendingUpdate, std::string> check_update(
    const std::optional<std::string>& pending_version, const CheckSettings& settings) {
  std::string endpoint = settings.site_url + "/api/client/update";
  if (!endpoint_allowed(endpoint))
    return std::unexpected(fmt::format("update endpoint refused: {}", endpoint));
  // Redirects too stay on https: the answer says what gets installed.
  auto answer = http_get(endpoint, "application/json", settings.check_limits, Schemes::HttpsOnly);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 204) return std::unexpected(std::string("no update"));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Update check failed with status: {}", answer->status));
  auto release = read_release(answer->body);
  if (!release) return std::unexpected(release.error());

  auto running = parse_semver(drop_leading_v(settings.current_version));
  if (!running)
    return std::unexpected(std::string("the running version is not a semantic version"));
  // Never an equal or older release: the client does not go back.
  if (compare(release->semver, *running) != std::strong_ordering::greater)
    return std::unexpected(
        fmt::format("{} is not newer than {}", release->version, settings.current_version));

  auto package_ref = choose_package(*release);
  if (!package_ref) return std::unexpected(std::string("no package for this platform"));
  if (pending_version && *pending_version == release->version)
    return std::unexpected(std::string("already pending"));
  // Up to hundreds of megabytes: not fetched when it could never be verified or installed.
  if (!read_public_key_base64(settings.public_key))
    return std::unexpected(std::string("no public key to verify updates with"));
  if (!settings.can_install)
    return std::unexpected(std::string("this system cannot install updates"));
  if (!package_address_allowed(package_ref->url))
    return std::unexpected(fmt::format("package address refused: {}", package_ref->url));

  auto download = http_get(package_ref->url, "application/octet-stream", settings.download_limits,
                           Schemes::HttpOrHttps);
  if (!download) return std::unexpected(download.error());
  if (download->status < 200 || download->status > 299)
    return std::unexpected(
        fmt::format("Download request failed with status: {}", download->status));

  auto verified =
      verify_package(settings.public_key, package_ref->signature, download->body, release->semver);
  if (!verified) return std::unexpected(verified.error());

  return PendingUpdate{.version = release->version,
                       .current_version = settings.current_version,
                       .notes = release->notes,
                       .pub_date = release->pub_date,
                       .download_url = package_ref->url,
                       .signature = package_ref->signature,
                       .package = std::move(download->body)};
}

std::optional<PendingUpdate> check_and_download_update(
    const std::optional<std::string>& pending_version, const CheckSettings& settings) {
  auto result = check_update(pending_version, settings);
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace korvalen::update
