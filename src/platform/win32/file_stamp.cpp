// A file's stamp on Windows: its size, file index and write and change times, in the 100 ns
// steps that the file system keeps (the C runtime's stat would give whole seconds only).
#include "platform/file_stamp.hpp"

#include "platform/win32/text.hpp"

namespace korvalen::platform {

std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path) {
  // Opened for its attributes only, which a program holding the file without sharing (the game
  // writing its save) does not refuse.
  win32::Handle file(CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::unexpected(win32::last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
    return std::unexpected(win32::last_error_text());
  const auto join = [](DWORD hi, DWORD lo) { return (static_cast<std::uint64_t>(hi) << 32) | lo; };
  return FileStamp{
      .size = join(info.nFileSizeHigh, info.nFileSizeLow),
      .modified = static_cast<std::int64_t>(
          join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
      .identity = join(info.nFileIndexHigh, info.nFileIndexLow),
      .changed = basic.ChangeTime.QuadPart,
  };
}

}  // namespace korvalen::platform
