// Named shared memory: the read-only copy that the telemetry tracker takes of the game plugin's
// memory, and the creation that test fixtures use to stand in for that plugin. Windows names such
// as Local\SCSTelemetry are file mappings there; on this host Local\NAME is the POSIX object /NAME.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_handle.hpp"

namespace korvalen::platform {

// Opens the memory `name` read-only, copies its first out.size() bytes into `out` and closes it
// again: no handle or mapping survives the call, so the client never keeps a memory alive after
// its owner closed it. Fails (with the system's text) when the memory does not exist, cannot be
// opened or is smaller than out.size(). Any thread may call it: each call opens its own handle.
std::expected<void, std::string> copy_shared_memory(std::string_view name,
                                                    std::span<std::uint8_t> out);

// A named memory created (or opened, when the name exists) read-write and kept mapped while this
// object lives, as the game plugin holds its memory. The memory disappears when it is destroyed.
// The object belongs to the one thread that writes through it; readers on other threads reach the
// memory by its name, and nothing orders their copy against a write, as with the plugin's own.
class SharedMemory {
 public:
  // The memory has at least `size` bytes; a new one is filled with zero bytes.
  static std::expected<SharedMemory, std::string> create(std::string_view name, std::size_t size);

  SharedMemory(SharedMemory&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        object_name_(std::move(other.object_name_)),
        handle_(std::move(other.handle_)) {}
  SharedMemory& operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
      release();
      base_ = std::exchange(other.base_, nullptr);
      size_ = std::exchange(other.size_, 0);
      object_name_ = std::move(other.object_name_);
      handle_ = std::move(other.handle_);
    }
    return *this;
  }
  ~SharedMemory() { release(); }

  std::span<std::uint8_t> bytes() { return {base_, size_}; }

 private:
  SharedMemory(std::uint8_t* base, std::size_t size, std::string object_name,
               OwnedHandle handle = {})
      : base_(base),
        size_(size),
        object_name_(std::move(object_name)),
        handle_(std::move(handle)) {}
  // Unmaps the view and lets go of the memory.
  void release();

  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::string object_name_;
  // Windows: the mapping's handle, which keeps its name open to readers (none on POSIX).
  OwnedHandle handle_;
};

}  // namespace korvalen::platform
