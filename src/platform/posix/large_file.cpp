// The large-file read on POSIX: the file read into a padded buffer of its size, asked for
// transparent huge pages before the read touches it, and read in chunks that the caller works on
// as they arrive.
#include "platform/large_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/error_text.hpp"
#include "platform/whole_file_read.hpp"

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

std::expected<PaddedBytes, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress,
    std::uint64_t most) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    ::close(fd);
    // Nothing to read in chunks: the plain read gives whatever the file holds.
    auto bytes = internal::read_whole_file(path, most, nullptr, false);
    if (!bytes) return std::unexpected(std::move(bytes.error().text));
    return PaddedBytes::copy_of(*bytes);
  }
  // A size past the bound (a sparse file, a damaged disk) would be a buffer no machine gives.
  if (static_cast<std::uint64_t>(info.st_size) > most) {
    ::close(fd);
    return std::unexpected(file_too_large(EFBIG, most).text);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  PaddedBytes out(size);
  advise_huge_pages(out.room(), size);
  // Chunks small enough to stay in the processor's cache until the caller has looked at them.
  constexpr std::size_t kChunk = 256 * 1024;
  std::size_t done = 0;
  int code = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out.room() + done, std::min(kChunk, size - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (got == 0) break;  // the file shrank: it ends where its bytes end
    done += static_cast<std::size_t>(got);
    progress(std::string_view(out.room(), done), size);
  }
  ::close(fd);
  if (code != 0) return std::unexpected(errno_text(code));
  out.end_at(done);
  return out;
}

}  // namespace korvalen::platform
