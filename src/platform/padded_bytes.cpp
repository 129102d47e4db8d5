// The padded buffer of large_file.hpp, the same on every system.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/large_file.hpp"

namespace korvalen::platform {

PaddedBytes::PaddedBytes(std::size_t capacity)
    : data_(std::make_unique_for_overwrite<char[]>(capacity + kPadding)), capacity_(capacity) {
  std::memset(data_.get(), 0, kPadding);
}

PaddedBytes PaddedBytes::copy_of(std::string_view bytes) {
  PaddedBytes out(bytes.size());
  std::memcpy(out.room(), bytes.data(), bytes.size());
  out.end_at(bytes.size());
  return out;
}

void PaddedBytes::end_at(std::size_t size) {
  if (size > capacity_) std::abort();  // past the room: a broken caller
  size_ = size;
  std::memset(data_.get() + size, 0, kPadding);
}

}  // namespace korvalen::platform
