// Folders and file queries on POSIX, where paths have no length limit of their own to lift.
#include "platform/file_system.hpp"

#include <system_error>

#include "platform/error_text.hpp"

namespace korvalen::platform {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::expected<void, std::error_code> make_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::string error_text(const std::error_code& error) {
  return errno_text(error.value());
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(errno_text(ec.value()));
  return {};
}

}  // namespace korvalen::platform
