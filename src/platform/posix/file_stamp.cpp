// A file's stamp on POSIX: its size, inode and write and change times, to the nanosecond the file
// system keeps.
#include "platform/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace korvalen::platform {

std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
  auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileStamp{
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified = nanoseconds(info.st_mtim),
      .identity = static_cast<std::uint64_t>(info.st_ino),
      .changed = nanoseconds(info.st_ctim),
  };
}

}  // namespace korvalen::platform
