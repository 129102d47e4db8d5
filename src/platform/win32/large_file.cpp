// The large-file read on Windows: sized from the file and read in place in chunks that the
// caller works on as they arrive. Huge pages need a privilege that players' accounts lack, so
// the buffer keeps the usual pages.
#include "platform/large_file.hpp"

#include <algorithm>

#include "platform/win32/text.hpp"

namespace korvalen::platform {

void advise_huge_pages(void*, std::size_t) {}

std::expected<std::string, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress) {
  win32::Handle file(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(win32::last_error_text());
  std::string out;
  DWORD code = 0;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    constexpr std::size_t kChunk = 256 * 1024;
    out.resize_and_overwrite(static_cast<std::size_t>(size.QuadPart), [&](char* p, std::size_t n) {
      std::size_t done = 0;
      while (done < n) {
        DWORD got = 0;
        if (!ReadFile(file.get(), p + done, static_cast<DWORD>(std::min(kChunk, n - done)), &got,
                      nullptr)) {
          code = GetLastError();
          break;
        }
        if (got == 0) break;
        done += got;
        progress(std::string_view(p, done), n);
      }
      return done;
    });
  }
  char buffer[65536];
  while (code == 0) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      code = GetLastError();
      break;
    }
    if (n == 0) break;
    out.append(buffer, n);
  }
  if (code != 0) return std::unexpected(win32::error_text(code));
  return out;
}

}  // namespace korvalen::platform
