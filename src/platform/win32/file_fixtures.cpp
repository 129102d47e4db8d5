// The file fixtures on Windows: a handle opened with no sharing at all, and a file marked sparse
// before its end is set, so a terabyte takes no disk space.
#include "platform/file_fixtures.hpp"

#include "platform/win32/text.hpp"

#include <winioctl.h>  // after windows.h, which it needs

namespace korvalen::platform {

std::expected<Owned<HandleKind>, std::string> hold_exclusively(const std::filesystem::path& path) {
  Owned<HandleKind> held(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.valid()) return std::unexpected(win32::last_error_text());
  return held;
}

std::expected<void, std::string> make_sparse_file(const std::filesystem::path& path,
                                                  std::uint64_t size) {
  Owned<HandleKind> file(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(win32::last_error_text());
  DWORD returned = 0;
  // File systems without sparse files (FAT) refuse the mark; the size is then set all the same.
  DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
    return std::unexpected(win32::last_error_text());
  return file.close();
}

}  // namespace korvalen::platform
