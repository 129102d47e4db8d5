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

// Why a value did not open.
enum class UnprotectFailure {
  // Not a value of this protection: a token an older writer kept in the clear (or, on the host,
  // one sealed under another key, which cannot be told from it).
  not_sealed,
  // Sealed by this protection under a key that is lost for good: on Windows the system refuses
  // it as another user's or machine's (a profile copied elsewhere, a master key lost) or as
  // damaged; elsewhere a key file that holds no key. What it held is gone.
  lost,
  // The system could not open it now and may later: on Windows a refusal for any other reason
  // (the user's profile not loaded yet at log-on, the protection service not started); elsewhere
  // a key file that is there but could not be read.
  not_now,
};

struct UnprotectError {
  UnprotectFailure failure;
  std::string text;
};

// `key_file` is where the host keeps its per-user key; Windows ignores it. Any thread may call
// these, at once too: two first uses that both make a key keep the one linked first, and the
// other reads it (a key already there is never replaced).
std::expected<std::string, std::string> protect(std::string_view plain,
                                                const std::filesystem::path& key_file);
std::expected<std::string, UnprotectError> unprotect(std::string_view sealed,
                                                     const std::filesystem::path& key_file);

// Whether the key file is there but holds no key, so nothing sealed before can be opened; always
// false where the system keeps the key (Windows).
bool protection_key_damaged(const std::filesystem::path& key_file);

}  // namespace korvalen::platform
