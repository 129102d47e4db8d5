// File writes, the whole-file read and the replace-by-rename on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>

#include "platform/error_text.hpp"
#include "platform/files.hpp"
#include "platform/large_file.hpp"
#include "platform/posix/files_testing.hpp"
#include "platform/whole_file_read.hpp"

namespace korvalen::platform {

namespace {

std::mutex sync_watch_mutex;
std::function<void(const std::filesystem::path&)> sync_watch;

FileError file_error(int code) {
  // ENOTDIR: a file stands where the path needs a folder, so nothing can be at the path.
  return {code, code == ENOENT || code == ENOTDIR, code == EISDIR, errno_text(code)};
}

}  // namespace

void testing::watch_folder_syncs(std::function<void(const std::filesystem::path& folder)> watch) {
  std::lock_guard lock(sync_watch_mutex);
  sync_watch = std::move(watch);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  return replace_file(from, to, {}, std::nullopt);
}

std::optional<FileLooks> file_looks(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileLooks{static_cast<std::uint32_t>(info.st_mode & 07777)};
}

std::filesystem::path followed_links(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  // As many links as the system itself follows before it gives up on a loop.
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    at = at.parent_path() / target;  // a relative link is read from its own folder
  }
  return path;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to,
                                              const BeforeMove& before_each_try,
                                              const std::optional<FileLooks>& looks) {
  // A file system that keeps no modes (a FAT drive) refuses the change; the move still stands.
  if (looks) (void)::chmod(from.c_str(), static_cast<mode_t>(looks->bits));
  if (before_each_try)
    if (auto fine = before_each_try(); !fine) return fine;
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  // The new name lives in the folder: until the folder is on disk, a power cut can bring the old
  // file back, or no file at all where the target was new.
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may not be opened for reading still took the rename; nothing more can be done.
  if (fd < 0) return {};
  int code = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems (network shares, FUSE) cannot flush a folder at all: the move stands as
  // well as they keep it.
  if (code == EINVAL || code == EROFS || code == ENOTSUP) code = 0;
  if (code != 0) return std::unexpected(errno_text(code));
  std::lock_guard lock(sync_watch_mutex);
  if (sync_watch) sync_watch(folder);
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

namespace internal {

std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& path,
                                                      std::uint64_t most, const ChunkRead* progress,
                                                      bool huge_pages) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error(errno));
  std::string out;
  int code = 0;
  // A regular file is read straight into a buffer of its size: a save runs to a hundred
  // megabytes, and growing a string chunk by chunk would copy it over and over, holding up to
  // twice its size while it grows. Whatever the file gained since is read after.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // A size past the bound (a sparse file, a damaged disk) would be a buffer no machine gives.
    if (static_cast<std::uint64_t>(info.st_size) > most) {
      ::close(fd);
      return std::unexpected(file_too_large(EFBIG, most));
    }
    // Chunks small enough to stay in the processor's cache until the caller has looked at them.
    constexpr std::size_t kChunk = 256 * 1024;
    out.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* p, std::size_t n) {
      if (huge_pages) advise_huge_pages(p, n);
      std::size_t done = 0;
      while (done < n) {
        const std::size_t want = progress ? std::min(kChunk, n - done) : n - done;
        ssize_t got = ::read(fd, p + done, want);
        if (got < 0) {
          if (errno == EINTR) continue;
          code = errno;
          break;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        if (progress) (*progress)(std::string_view(p, done), n);
      }
      return done;
    });
  }
  // What follows the sized read (a file that grew, or one with no size: a pipe, a device) is
  // read up to one byte past the bound, which is enough to know it is too large.
  char buffer[65536];
  while (code == 0 && out.size() <= most) {
    const std::uint64_t room = most - out.size();
    const std::size_t want =
        room < sizeof buffer ? static_cast<std::size_t>(room) + 1 : sizeof buffer;
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (code != 0) return std::unexpected(file_error(code));
  if (out.size() > most) return std::unexpected(file_too_large(EFBIG, most));
  return out;
}

}  // namespace internal

std::expected<std::string, FileError> read_file(const std::filesystem::path& path,
                                                std::uint64_t most) {
  return internal::read_whole_file(path, most, nullptr, false);
}

}  // namespace korvalen::platform
