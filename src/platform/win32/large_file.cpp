// The large-file read on Windows: the file read of files.cpp, in chunks that the caller works on
// as they arrive. Huge pages need a privilege that players' accounts lack, so the buffer keeps
// the usual pages.
#include "platform/large_file.hpp"

#include "platform/whole_file_read.hpp"

namespace korvalen::platform {

void advise_huge_pages(void*, std::size_t) {}

std::expected<std::string, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress,
    std::uint64_t most) {
  auto bytes = internal::read_whole_file(path, most, &progress, true);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

}  // namespace korvalen::platform
