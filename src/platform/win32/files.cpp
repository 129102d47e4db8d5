// File writes and the replace on Windows: the data is flushed to disk before MoveFileExW makes it
// the file of record, and the move itself is written through, so a power cut leaves either the
// old file or the whole new one.
#include "platform/files.hpp"

#include <algorithm>
#include <mutex>

#include "platform/error_text.hpp"
#include "platform/large_file.hpp"
#include "platform/whole_file_read.hpp"
#include "platform/win32/files.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {

using win32::error_text;
using win32::Handle;
using win32::last_error_text;
using win32::long_path;

namespace {

FileError file_error(DWORD code, const std::wstring& path) {
  // The second: a folder on the way to the file is not there, or is a file.
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  // A folder refuses to be opened as a file with the same code as a file one may not read.
  bool folder = false;
  if (code == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // Held by another program that shares nothing, or a locked range: a moment may free it.
  const bool in_use = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  return {.code = static_cast<int>(code),
          .missing = missing,
          .folder = folder,
          .text = error_text(code),
          .in_use = in_use};
}

// Flushes a file that another writer (or an earlier write of ours) may have left in the cache.
std::expected<void, std::string> flush_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error_text());
  if (!FlushFileBuffers(file.get())) return std::unexpected(last_error_text());
  return {};
}

// A target marked read-only refuses the move on Windows like one in use. The mark is taken off
// for the move and put on the new file, so a file the player protected from the game (a
// config.cfg kept read-only) stays protected.
bool clear_read_only(const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  return SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

void set_read_only(const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(target.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

std::mutex refusal_watch_mutex;
std::function<void(const std::filesystem::path&)> refusal_watch;

// The move over `to`, tried again while the target is refused as in use until `patience` has
// passed, and at least once: a refusal's wait must not be cut short by a slow first try.
std::expected<void, std::string> replace_trying(const std::filesystem::path& from,
                                                const std::filesystem::path& to,
                                                std::chrono::milliseconds patience,
                                                const std::function<void()>& on_refused,
                                                const BeforeMove& before_each_try,
                                                const std::optional<FileLooks>& looks) {
  if (auto flushed = flush_file(from); !flushed) return flushed;
  const std::wstring source = long_path(from);
  const std::wstring target = long_path(to);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const bool was_read_only = clear_read_only(target);
  for (int tries = 1;; ++tries) {
    // What the look guards (the game's save) may have changed while the target was refused.
    if (before_each_try)
      if (auto fine = before_each_try(); !fine) {
        if (was_read_only) set_read_only(target);
        return fine;
      }
    bool moved = MoveFileExW(source.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    DWORD code = moved ? ERROR_SUCCESS : GetLastError();
    // Another program holding the target open without delete sharing (a virus scanner, the
    // indexer, a backup, the plugin reading its request) lets go within moments; a library that
    // a game has loaded stays, and its refusal is the system's text once the patience is over.
    const bool in_use = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (moved || !in_use || (tries > 1 && std::chrono::steady_clock::now() >= deadline)) {
      // The new file, or the old one still there. A move gives the new file the attributes of
      // the temporary one, so those of the file it replaced are put back.
      if (moved && looks)
        SetFileAttributesW(target.c_str(), looks->bits != 0 ? looks->bits : FILE_ATTRIBUTE_NORMAL);
      else if (was_read_only)
        set_read_only(target);
      if (moved) return {};
      return std::unexpected(error_text(code));
    }
    if (on_refused) on_refused();
    {
      std::lock_guard lock(refusal_watch_mutex);
      if (refusal_watch) refusal_watch(to);
    }
    Sleep(25);
  }
}

}  // namespace

std::optional<FileLooks> file_looks(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return FileLooks{attributes & kKept};
}

std::filesystem::path followed_links(const std::filesystem::path& path) {
  const std::wstring name = long_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return path;
  // Opened without any access, which follows every link to the file itself.
  Handle file(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), resolved.data(),
                                              static_cast<DWORD>(resolved.size()), VOLUME_NAME_DOS);
    if (n == 0) return path;
    if (n < resolved.size()) {
      resolved.resize(n);
      break;
    }
    resolved.resize(n);
  }
  // The \\?\ form that the system gives is made again by long_path for every use of the path.
  if (resolved.starts_with(L"\\\\?\\UNC\\"))
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.starts_with(L"\\\\?\\"))
    resolved = resolved.substr(4);
  return std::filesystem::path(resolved);
}

namespace win32 {

void watch_replace_refusals(std::function<void(const std::filesystem::path& target)> watch) {
  std::lock_guard lock(refusal_watch_mutex);
  refusal_watch = std::move(watch);
}

std::expected<void, std::string> replace_file_patiently(const std::filesystem::path& from,
                                                        const std::filesystem::path& to,
                                                        std::chrono::milliseconds patience,
                                                        const std::function<void()>& on_refused) {
  return replace_trying(from, to, patience, on_refused, {}, std::nullopt);
}

}  // namespace win32

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  return replace_file(from, to, {}, std::nullopt);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to,
                                              const BeforeMove& before_each_try,
                                              const std::optional<FileLooks>& looks) {
  return replace_trying(from, to, std::chrono::milliseconds(500), {}, before_each_try, looks);
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
  return write_file(path, std::span<const std::string_view>(&bytes, 1));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> pieces) {
  const std::wstring name = long_path(path);
  // CREATE_ALWAYS refuses a file there that is read-only, hidden or a system file: one that a
  // crash left behind with those marks (copied from a protected target, or set by a tool) would
  // make every later write fail. The file is written anew, so its marks go too.
  constexpr DWORD kRefusing =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & kRefusing)) {
    const DWORD rest = attributes & ~kRefusing;
    SetFileAttributesW(name.c_str(), rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL);
  }
  Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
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

namespace internal {

std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& path,
                                                      std::uint64_t most, const ChunkRead* progress,
                                                      bool huge_pages) {
  const std::wstring name = long_path(path);
  Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(file_error(GetLastError(), name));
  std::string out;
  DWORD code = ERROR_SUCCESS;
  // A save runs to a hundred megabytes: it is read straight into a text of the file's size, as
  // growing a text chunk by chunk would copy it over and over and hold up to twice its size.
  // Whatever the file gained since is read after; a file that shrank ends where its bytes end.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    // A size past the bound (a sparse file, a damaged disk) would be a buffer no machine gives.
    if (static_cast<std::uint64_t>(size.QuadPart) > most)
      return std::unexpected(file_too_large(ERROR_FILE_TOO_LARGE, most));
    // Chunks small enough to stay in the processor's cache until the caller has looked at them;
    // without a caller looking, as much as one ReadFile takes.
    const std::size_t chunk = progress ? 256 * 1024 : 1u << 30;
    out.resize_and_overwrite(static_cast<std::size_t>(size.QuadPart), [&](char* p, std::size_t n) {
      if (huge_pages) advise_huge_pages(p, n);
      std::size_t done = 0;
      while (done < n) {
        DWORD got = 0;
        if (!ReadFile(file.get(), p + done, static_cast<DWORD>(std::min(chunk, n - done)), &got,
                      nullptr)) {
          code = GetLastError();
          break;
        }
        if (got == 0) break;
        done += got;
        if (progress) (*progress)(std::string_view(p, done), n);
      }
      return done;
    });
  }
  // What follows the sized read (a file that grew, or one with no size) is read up to one byte
  // past the bound, which is enough to know it is too large.
  char buffer[65536];
  while (code == ERROR_SUCCESS && out.size() <= most) {
    const std::uint64_t room = most - out.size();
    const DWORD want = room < sizeof buffer ? static_cast<DWORD>(room) + 1 : sizeof buffer;
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, want, &n, nullptr)) {
      code = GetLastError();
      break;
    }
    if (n == 0) break;
    out.append(buffer, n);
  }
  if (code != ERROR_SUCCESS) return std::unexpected(file_error(code, name));
  if (out.size() > most) return std::unexpected(file_too_large(ERROR_FILE_TOO_LARGE, most));
  return out;
}

}  // namespace internal

std::expected<std::string, FileError> read_file(const std::filesystem::path& path,
                                                std::uint64_t most) {
  return internal::read_whole_file(path, most, nullptr, false);
}

}  // namespace korvalen::platform
