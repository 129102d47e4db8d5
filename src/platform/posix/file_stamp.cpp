// A file's size and last-write time on POSIX, to the nanosecond the file system keeps.
#include "platform/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace korvalen::platform {

std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
  return FileStamp{
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
  };
}

}  // namespace korvalen::platform
