// Protection of small secrets (the account token) for the current user, so the state file never
// holds them in the clear. Windows uses the system's data protection; elsewhere a random per-user
// key in a private file (mode 0600, created whole on first use) seals them with libsodium's
// secretbox. A key file that holds no key is moved aside ("{key file}.damaged") by the next
// protection, which makes a new key: saving goes on, what the old key sealed is lost.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvalen::platform {

// `key_file` is where the host keeps its per-user key; Windows ignores it. Any thread may call
// these, at once too: two first uses that both make a key keep the one linked first, and the
// other reads it (a key already there is never replaced).
std::expected<std::string, std::string> protect(std::string_view plain,
                                                const std::filesystem::path& key_file);
std::expected<std::string, std::string> unprotect(std::string_view sealed,
                                                  const std::filesystem::path& key_file);

// Whether `sealed`, which did not open, was sealed by this protection under a key that is lost
// for good: on Windows a value in the system's own protected form (its blob header) that the
// system no longer opens, as after the profile was copied to another machine or account or its
// master key was lost; elsewhere a key file that holds no key. Such a value is no secret kept in
// the clear by an older writer: what it held is gone.
bool sealed_value_lost(std::string_view sealed, const std::filesystem::path& key_file);

// Whether the key file is there but holds no key, so nothing sealed before can be opened; always
// false where the system keeps the key (Windows).
bool protection_key_damaged(const std::filesystem::path& key_file);

}  // namespace korvalen::platform
