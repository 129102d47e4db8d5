// Protection of secrets with the system's data protection for the current user: only this user
// on this machine can open them again, and the system never asks the user anything.
#include "platform/protect.hpp"

// windows.h first: the data protection header builds on its types.
#include "platform/win32/text.hpp"

#include <wincrypt.h>

#include <cstring>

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

// Every value the system seals starts with the blob's version (1) and the identifier of the
// provider that sealed it: Windows' own {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, in the byte
// order of the blob, or the marker that Wine's implementation writes in its place.
bool sealed_value_lost(std::string_view sealed, const std::filesystem::path&) {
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

// The system keeps the key with the user's profile; there is no key file to damage.
bool protection_key_damaged(const std::filesystem::path&) {
  return false;
}

}  // namespace korvalen::platform
