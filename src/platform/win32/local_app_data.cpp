// The local application data folder from the known-folder API, which hands over a string the
// caller frees.
#include "platform/win32/local_app_data.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "platform/win32/text.hpp"

namespace korvalen::platform::win32 {

std::expected<std::filesystem::path, std::string> local_app_data_dir() {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    if (folder != nullptr) CoTaskMemFree(folder);
    return std::unexpected(error_text(static_cast<DWORD>(result)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace korvalen::platform::win32
