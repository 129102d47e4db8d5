// The host's Process; see process_posix.hpp. One of the two files of the plugin that call the
// operating system directly.
#include "lib/process_posix.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>

#include "profile/pe_image.hpp"

namespace korvalen::plugin {

std::optional<ExecutableImage> HostProcess::executable_image() {
  if (!main_base) return std::nullopt;
  return profile::read_executable_image(*this, *main_base);
}

bool HostProcess::module_loaded(std::string_view file_name) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  for (const auto& module : modules) {
    if (lower(module) == lower(file_name)) return true;
  }
  return false;
}

bool HostProcess::read(std::uint64_t address, void* out, std::size_t size) {
  if (size == 0) return true;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool HostProcess::write(std::uint64_t address, const void* data, std::size_t size) {
  if (size == 0) return true;
  iovec local{const_cast<void*>(data), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::uint64_t HostProcess::call(std::uint64_t address, std::span<const std::uint64_t> a) {
  using U = std::uint64_t;
  auto at = [&](std::size_t i) { return i < a.size() ? a[i] : 0; };
  if (a.size() > 6) {
    std::fprintf(stderr, "HostProcess::call: more than six arguments\n");
    std::abort();
  }
  // Passing unused trailing arguments is harmless in the Windows x64 convention.
  typedef U (*F)(U, U, U, U, U, U) __attribute__((ms_abi));
  return reinterpret_cast<F>(address)(at(0), at(1), at(2), at(3), at(4), at(5));
}

}  // namespace korvalen::plugin
