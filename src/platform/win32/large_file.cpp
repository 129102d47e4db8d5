// The large-file read on Windows: the file read into a padded buffer of its size, in chunks that
// the caller works on as they arrive. Huge pages need a privilege that players' accounts lack, so
// the buffer keeps the usual pages.
#include "platform/large_file.hpp"

#include <algorithm>

#include "platform/error_text.hpp"
#include "platform/whole_file_read.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {

void advise_huge_pages(void*, std::size_t) {}

std::expected<PaddedBytes, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress,
    std::uint64_t most) {
  win32::Handle file(CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(win32::last_error_text());
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.get(), &length) || length.QuadPart <= 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    file.reset();
    // Nothing to read in chunks: the plain read gives whatever the file holds.
    auto bytes = internal::read_whole_file(path, most, nullptr, false);
    if (!bytes) return std::unexpected(std::move(bytes.error().text));
    return PaddedBytes::copy_of(*bytes);
  }
  // A size past the bound (a sparse file, a damaged disk) would be a buffer no machine gives.
  if (static_cast<std::uint64_t>(length.QuadPart) > most)
    return std::unexpected(file_too_large(ERROR_FILE_TOO_LARGE, most).text);
  const auto size = static_cast<std::size_t>(length.QuadPart);
  PaddedBytes out(size);
  // Chunks small enough to stay in the processor's cache until the caller has looked at them.
  constexpr std::size_t kChunk = 256 * 1024;
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file.get(), out.room() + done, static_cast<DWORD>(std::min(kChunk, size - done)),
                  &got, nullptr))
      return std::unexpected(win32::last_error_text());
    if (got == 0) break;  // the file shrank: it ends where its bytes end
    done += got;
    progress(std::string_view(out.room(), done), size);
  }
  out.end_at(done);
  return out;
}

}  // namespace korvalen::platform
