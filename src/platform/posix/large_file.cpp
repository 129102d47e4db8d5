// The large-file read on POSIX: the buffer asked for transparent huge pages before the read
// touches it, and read in chunks that the caller works on as they arrive.
#include "platform/large_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.hpp"

namespace korvalen::platform {

void advise_huge_pages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // Only whole huge pages inside the range can be backed so; the advice covers those.
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::expected<std::string, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string out;
  int code = 0;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    // Chunks small enough to stay in the processor's cache until the caller has looked at them.
    constexpr std::size_t kChunk = 256 * 1024;
    out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
      advise_huge_pages(p, n);
      std::size_t done = 0;
      while (done < n) {
        ssize_t got = ::read(fd, p + done, std::min(kChunk, n - done));
        if (got < 0) {
          if (errno == EINTR) continue;
          code = errno;
          break;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        progress(std::string_view(p, done), n);
      }
      return done;
    });
  }
  char buffer[65536];
  while (code == 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (code != 0) return std::unexpected(errno_text(code));
  return out;
}

}  // namespace korvalen::platform
