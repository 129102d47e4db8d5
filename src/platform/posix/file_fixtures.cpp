// The file fixtures on POSIX: locks here are advisory, so no program can keep another from a
// file and the hold is refused; a file's size is set without writing by ftruncate.
#include "platform/file_fixtures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace korvalen::platform {

std::expected<Owned<HandleKind>, std::string> hold_exclusively(const std::filesystem::path&) {
  return std::unexpected(errno_text(ENOTSUP));
}

std::expected<void, std::string> make_sparse_file(const std::filesystem::path& path,
                                                  std::uint64_t size) {
  Owned<HandleKind> file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(errno_text(errno));
  if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
    return std::unexpected(errno_text(errno));
  return file.close();
}

}  // namespace korvalen::platform
