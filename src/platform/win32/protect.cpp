// Protection of secrets with the system's data protection for the current user: only this user
// on this machine can open them again, and the system never asks the user anything.
#include "platform/protect.hpp"

// windows.h first: the data protection header builds on its types.
#include "platform/win32/text.hpp"

#include <wincrypt.h>

namespace korvalen::platform {
namespace {

std::expected<std::string, std::string> run(std::string_view input, bool seal) {
  // The system takes a non-null buffer even for an empty text.
  char empty = 0;
  DATA_BLOB in{static_cast<DWORD>(input.size()),
               reinterpret_cast<BYTE*>(input.empty() ? &empty : const_cast<char*>(input.data()))};
  DATA_BLOB out{};
  BOOL ok = seal ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                    CRYPTPROTECT_UI_FORBIDDEN, &out)
                 : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                      CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return std::unexpected(win32::last_error_text());
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (!seal) SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

std::expected<std::string, std::string> protect(std::string_view plain,
                                                const std::filesystem::path&) {
  return run(plain, true);
}

std::expected<std::string, std::string> unprotect(std::string_view sealed,
                                                  const std::filesystem::path&) {
  if (sealed.empty()) return std::unexpected(std::string("not a protected value"));
  return run(sealed, false);
}

// The system keeps the key with the user's profile; there is no key file to damage.
bool protection_key_damaged(const std::filesystem::path&) {
  return false;
}

}  // namespace korvalen::platform
