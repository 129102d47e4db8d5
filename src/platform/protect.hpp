// Protection of small secrets (the account token) for the current user, so the state file never
// holds them in the clear. Windows uses the system's data protection; elsewhere a random per-user
// key in a private file (mode 0600, created on first use) seals them with libsodium's secretbox.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvalen::platform {

// `key_file` is where the host keeps its per-user key; Windows ignores it.
std::expected<std::string, std::string> protect(std::string_view plain,
                                                const std::filesystem::path& key_file);
std::expected<std::string, std::string> unprotect(std::string_view sealed,
                                                  const std::filesystem::path& key_file);

}  // namespace korvalen::platform
