// A file's size and last-write time on Windows, in the 100 ns steps that the file system keeps
// (the C runtime's stat would give whole seconds only).
#include "platform/file_stamp.hpp"

#include "platform/win32/text.hpp"

namespace korvalen::platform {

std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(win32::long_path(path).c_str(), GetFileExInfoStandard, &info))
    return std::unexpected(win32::last_error_text());
  const auto high = [](DWORD hi, DWORD lo) { return (static_cast<std::uint64_t>(hi) << 32) | lo; };
  return FileStamp{
      .size = high(info.nFileSizeHigh, info.nFileSizeLow),
      .modified = static_cast<std::int64_t>(
          high(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
  };
}

}  // namespace korvalen::platform
