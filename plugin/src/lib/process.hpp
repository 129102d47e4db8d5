// Everything the in-game plugin needs from the process it lives in, behind one small interface:
// the game's executable image, module lookup, checked reads and writes of the own memory, calls of
// game functions, the shell's Documents folder and the monotonic clock. The Windows build
// implements it on the Win32 API; host tests implement it over synthetic images and memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::plugin {

struct ImageSection {
  std::string name;
  std::uint64_t address = 0;  // absolute virtual address in the process
  std::uint64_t size = 0;     // the larger of the virtual and the raw size
  bool executable = false;    // characteristics bit 0x20000000
  bool writable = false;      // characteristics bit 0x80000000
};

// The game's main executable as it is mapped: load address, mapped size, the PE header's time
// stamp and its sections.
struct ExecutableImage {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint32_t time_stamp = 0;
  std::vector<ImageSection> sections;
};

class Process {
 public:
  virtual ~Process() = default;

  // None when the main module is missing or its headers do not read as a PE image.
  virtual std::optional<ExecutableImage> executable_image() = 0;

  // Load address of the process's main module (the game executable), none when there is none.
  // Separate from executable_image() because a present module with unreadable headers is a
  // different situation for the log.
  virtual std::optional<std::uint64_t> main_module_base() {
    auto image = executable_image();
    if (!image) return std::nullopt;
    return image->base;
  }

  // True while a module of this file name (compared without letter case) is loaded.
  virtual bool module_loaded(std::string_view file_name) = 0;

  // Checked access to the own process's memory: false when any byte of the range cannot be read
  // or written, never a crash.
  virtual bool read(std::uint64_t address, void* out, std::size_t size) = 0;
  virtual bool write(std::uint64_t address, const void* data, std::size_t size) = 0;

  // Calls the game function at `address` with integer/pointer arguments in the Windows x64
  // calling convention and gives its integer result.
  virtual std::uint64_t call(std::uint64_t address, std::span<const std::uint64_t> args) = 0;

  // The shell's Documents folder of the current user (current value, never created).
  virtual std::optional<std::filesystem::path> documents_dir() = 0;

  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
};

// Typed helper over the checked read.
template <typename T>
std::optional<T> read_value(Process& process, std::uint64_t address) {
  T value{};
  if (!process.read(address, &value, sizeof(T))) return std::nullopt;
  return value;
}

}  // namespace korvalen::plugin
