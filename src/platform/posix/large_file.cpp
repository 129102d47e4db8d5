// The large-file read on POSIX: the file read of files.cpp with the buffer asked for transparent
// huge pages before the read touches it, and read in chunks that the caller works on as they
// arrive.
#include "platform/large_file.hpp"

#include <sys/mman.h>

#include <cstdint>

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

std::expected<std::string, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress,
    std::uint64_t most) {
  auto bytes = internal::read_whole_file(path, most, &progress, true);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

}  // namespace korvalen::platform
