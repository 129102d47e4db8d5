// Folders and file queries on Windows through the \\?\ form of the path, so a Documents folder
// or a game library deeper than 260 characters is looked at, made and written like any other.
#include "platform/file_system.hpp"

#include "platform/error_text.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

using win32::long_path;

// A handle that asks for no access reads only the attributes, so another program holding the
// file without sharing does not hide it; backup semantics let a folder be opened too, and the
// open follows links to what they point at.
std::optional<BY_HANDLE_FILE_INFORMATION> look_at(const std::filesystem::path& path) {
  win32::Handle entry(CreateFileW(long_path(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry.get(), &info)) return std::nullopt;
  return info;
}

std::expected<void, std::error_code> make_folder_chain(const std::filesystem::path& folder) {
  if (CreateDirectoryW(long_path(folder).c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  const auto parent = folder.parent_path();
  if (code == ERROR_PATH_NOT_FOUND && !parent.empty() && parent != folder) {
    if (auto made = make_folder_chain(parent); !made) return made;
    if (CreateDirectoryW(long_path(folder).c_str(), nullptr)) return {};
    code = GetLastError();
  }
  // Already there (a drive's root refuses to be made with another code than a folder does).
  if (is_folder(folder)) return {};
  // A file where a folder of the path should be: told as every other system tells it.
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return std::unexpected(std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace

bool is_folder(const std::filesystem::path& path) {
  auto info = look_at(path);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const std::filesystem::path& path) {
  auto info = look_at(path);
  return info && (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path) {
  auto info = look_at(path);
  if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
}

std::expected<void, std::error_code> make_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(path, error);
  if (error) folder = path;
  folder = folder.lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  return make_folder_chain(folder);
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category())
    return win32::error_text(static_cast<DWORD>(error.value()));
  return errno_text(error.value());
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(long_path(path).c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return {};
  return std::unexpected(win32::error_text(code));
}

}  // namespace korvalen::platform
