// File writes and the replace on Windows: the data is flushed to disk before MoveFileExW makes it
// the file of record, and the move itself is written through, so a power cut leaves either the
// old file or the whole new one.
#include "platform/files.hpp"

#include "platform/win32/text.hpp"

namespace korvalen::platform {

using win32::Handle;
using win32::last_error_text;
using win32::long_path;

namespace {

// Flushes a file that another writer (or an earlier write of ours) may have left in the cache.
std::expected<void, std::string> flush_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error_text());
  if (!FlushFileBuffers(file.get())) return std::unexpected(last_error_text());
  return {};
}

}  // namespace

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(win32::wide(text));
}

std::string path_utf8(const std::filesystem::path& path) {
  return win32::utf8(path.native());
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (auto flushed = flush_file(from); !flushed) return flushed;
  // A target that is in use (a library loaded by a game, a file open without delete sharing)
  // refuses the move; the system's text says so, and the caller shows it.
  if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_error_text());
  return {};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
  return write_file(path, std::span<const std::string_view>(&bytes, 1));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> pieces) {
  Handle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error_text());
  for (std::string_view bytes : pieces) {
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
        return std::unexpected(last_error_text());
      bytes.remove_prefix(written);
    }
  }
  // On disk before a replace makes it the file of record.
  if (!FlushFileBuffers(file.get())) return std::unexpected(last_error_text());
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error_text());
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
      return std::unexpected(last_error_text());
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

}  // namespace korvalen::platform
