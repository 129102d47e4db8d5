// Reading a file of a hundred megabytes (a save of a late game) at the speed of the copy itself:
// the buffer is backed by huge pages where the system offers them (4 KiB pages cost one page
// fault each, tens of thousands for one read), and the caller works on each chunk while it is
// still in the processor's cache instead of going over the whole buffer again afterwards. The
// bytes stay where they were read, so what the caller made of the chunks (views of them) holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace korvalen::platform {

// Asks the system to back the pages of [data, data + size) with huge pages where it offers them
// (before they are first touched); nothing happens otherwise.
void advise_huge_pages(void* data, std::size_t size);

// A file's bytes in one block of memory that never moves while it lives (moving the owner moves
// no byte, so views of the bytes stay good), followed by `kPadding` zero bytes: a reader may load
// a whole block of up to that many bytes from any byte of the file without looking where the
// file ends.
class PaddedBytes {
 public:
  static constexpr std::size_t kPadding = 64;

  PaddedBytes() = default;
  // Room for `capacity` bytes, left untouched (huge pages can still be asked for), and its
  // padding; no bytes yet.
  explicit PaddedBytes(std::size_t capacity);
  // A copy of `bytes`.
  static PaddedBytes copy_of(std::string_view bytes);

  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Where the bytes are written while they are read.
  char* room() { return data_.get(); }
  // The bytes are the first `size` of the room (at most its capacity); the padding follows them.
  void end_at(std::size_t size);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads a whole file as `read_file` does, into a buffer of the size the file had when it was
// opened, calling `progress(so_far, size)` after each chunk with the bytes read so far and that
// size. A file that grows meanwhile is being written: the read ends at that size, as a look at
// the file's stamp afterwards tells. A file whose size is not known beforehand (not a regular
// file) is read whole without a call. A file of more than `most` bytes is refused as read_file
// refuses it, before a buffer of its size is asked for. The error is the system's text.
std::expected<PaddedBytes, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress,
    std::uint64_t most = kMostFileBytes);

}  // namespace korvalen::platform
