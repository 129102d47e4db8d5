// Named shared memory on POSIX: Local\NAME is the object /NAME of shm_open (/dev/shm/NAME on
// Linux). A read opens, copies and closes in one call, like the Windows file-mapping view.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/shared_memory.hpp"
#include "platform/shared_memory_name.hpp"

namespace korvalen::platform {
namespace {

// Local\NAME -> /NAME, the object of shm_open.
std::expected<std::string, std::string> object_name(std::string_view name) {
  auto object = shared_memory_object(name);
  if (!object) return std::unexpected(object.error());
  return "/" + std::string(*object);
}

}  // namespace

std::expected<void, std::string> copy_shared_memory(std::string_view name,
                                                    std::span<std::uint8_t> out) {
  auto object = object_name(name);
  if (!object) return std::unexpected(object.error());
  int fd = ::shm_open(object->c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(errno_text(code));
  }
  // Windows refuses a view larger than the memory; so do we, rather than copy a short read.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) < out.size()) {
    ::close(fd);
    return std::unexpected(std::string("shared memory is smaller than the view"));
  }
  // The object's pages are the same whether mapped or read, so a positioned read copies exactly
  // what a view would show, without the cost of setting up and tearing down a mapping in every
  // pass (a map and unmap costs a hundred times the read on some virtual machines).
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(errno_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

std::expected<SharedMemory, std::string> SharedMemory::create(std::string_view name,
                                                              std::size_t size) {
  auto object = object_name(name);
  if (!object) return std::unexpected(object.error());
  int fd = ::shm_open(object->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || (static_cast<std::uint64_t>(info.st_size) < size &&
                                  ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    int code = errno;
    ::close(fd);
    return std::unexpected(errno_text(code));
  }
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int code = errno;
  ::close(fd);
  if (base == MAP_FAILED) return std::unexpected(errno_text(code));
  return SharedMemory(static_cast<std::uint8_t*>(base), size, std::move(*object));
}

// A Windows mapping ceases to exist once its last handle closes; the nearest POSIX behaviour is
// removing the name when its holder lets go, so a later open finds nothing.
void SharedMemory::release() {
  if (base_ == nullptr) return;
  ::munmap(base_, size_);
  ::shm_unlink(object_name_.c_str());
  base_ = nullptr;
  size_ = 0;
}

}  // namespace korvalen::platform
