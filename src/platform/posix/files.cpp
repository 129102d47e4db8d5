// File writes and the replace-by-rename on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files.hpp"

namespace korvalen::platform {

std::string errno_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_utf8(const std::filesystem::path& path) {
  return path.string();
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
  return write_file(path, std::span<const std::string_view>(&bytes, 1));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  for (std::string_view bytes : pieces) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int code = errno;
        ::close(fd);
        return std::unexpected(errno_text(code));
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // The data must be on disk before a rename makes it the file of record, or a power cut could
  // leave an empty state file behind the new name.
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(errno_text(code));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string out;
  // A regular file is read straight into a buffer of its size: a save runs to a hundred
  // megabytes, and growing a string chunk by chunk would copy it over and over, holding up to
  // twice its size while it grows. Whatever the file gained since is read after.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    int code = 0;
    auto read_into = [&](char* p, std::size_t size) {
      std::size_t done = 0;
      while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          code = errno;
          break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
      }
      return done;
    };
    out.resize_and_overwrite(static_cast<std::size_t>(info.st_size), read_into);
    if (code != 0) {
      ::close(fd);
      return std::unexpected(errno_text(code));
    }
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return std::unexpected(errno_text(code));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace korvalen::platform
