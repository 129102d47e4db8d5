// Protection of secrets with the system's data protection for the current user: only this user
// on this machine can open them again, and the system never asks the user anything.
#include "platform/protect.hpp"
#include "platform/protect_testing.hpp"

// windows.h first: the data protection header builds on its types.
#include "platform/win32/text.hpp"

#include <wincrypt.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace korvalen::platform {
namespace {

std::atomic<int> failures_to_make{0};
std::atomic<std::uint32_t> failure_code{0};

// Every value the system seals starts with the blob's version (1) and the identifier of the
// provider that sealed it: Windows' own {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, in the byte
// order of the blob, or the marker that Wine's implementation writes in its place.
bool in_the_systems_form(std::string_view sealed) {
  static constexpr unsigned char version[] = {0x01, 0x00, 0x00, 0x00};
  static constexpr unsigned char windows[] = {0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11,
                                              0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
  static constexpr char wine[] = "Wine Crypt32 ok";  // 16 bytes with its zero
  constexpr std::size_t header = sizeof version + sizeof windows;
  if (sealed.size() <= header || std::memcmp(sealed.data(), version, sizeof version) != 0)
    return false;
  const char* provider = sealed.data() + sizeof version;
  return std::memcmp(provider, windows, sizeof windows) == 0 ||
         std::memcmp(provider, wine, sizeof wine) == 0;
}

// The refusals that no later try changes: the value is damaged (its check fails, it is cut), or
// the master key it names is not this user's on this machine, or no longer opens (a profile
// copied to another machine or account, a password reset by an administrator). Any other
// refusal may pass: at log-on the user's profile and its keys may not be loaded yet, and the
// protection service answers through a local call that can fail while it starts.
bool refused_for_good(DWORD code) {
  switch (static_cast<std::uint32_t>(code)) {
    case ERROR_INVALID_DATA:
    case static_cast<std::uint32_t>(NTE_BAD_DATA):
    case static_cast<std::uint32_t>(NTE_BAD_KEY_STATE):
      return true;
    default:
      return false;
  }
}

BOOL unprotect_data(DATA_BLOB* in, DATA_BLOB* out) {
  for (int left = failures_to_make.load(); left > 0;) {
    if (failures_to_make.compare_exchange_weak(left, left - 1)) {
      SetLastError(failure_code.load());
      return FALSE;
    }
  }
  return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
}

std::expected<std::string, DWORD> run(std::string_view input, bool seal) {
  // The system takes a non-null buffer even for an empty text.
  char empty = 0;
  DATA_BLOB in{static_cast<DWORD>(input.size()),
               reinterpret_cast<BYTE*>(input.empty() ? &empty : const_cast<char*>(input.data()))};
  DATA_BLOB out{};
  BOOL ok = seal ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                    CRYPTPROTECT_UI_FORBIDDEN, &out)
                 : unprotect_data(&in, &out);
  if (!ok) return std::unexpected(GetLastError());
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (!seal) SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

std::expected<std::string, std::string> protect(std::string_view plain,
                                                const std::filesystem::path&) {
  auto sealed = run(plain, true);
  if (!sealed) return std::unexpected(win32::error_text(sealed.error()));
  return std::move(*sealed);
}

std::expected<std::string, UnprotectError> unprotect(std::string_view sealed,
                                                     const std::filesystem::path&) {
  if (sealed.empty())
    return std::unexpected(
        UnprotectError{UnprotectFailure::not_sealed, std::string("not a protected value")});
  auto plain = run(sealed, false);
  if (plain) return std::move(*plain);
  UnprotectFailure failure = !in_the_systems_form(sealed)      ? UnprotectFailure::not_sealed
                             : refused_for_good(plain.error()) ? UnprotectFailure::lost
                                                               : UnprotectFailure::not_now;
  return std::unexpected(UnprotectError{failure, win32::error_text(plain.error())});
}

// The system keeps the key with the user's profile; there is no key file to damage.
bool protection_key_damaged(const std::filesystem::path&) {
  return false;
}

namespace testing {

void fail_unprotect(std::uint32_t code, int times) {
  failure_code = code;
  failures_to_make = times;
}

}  // namespace testing
}  // namespace korvalen::platform
