// Reading the game executable's image from memory: the PE headers of the loaded module give its
// time stamp, image size and sections. Shared by the Windows process and the host tests, which
// both hand in the module's load address.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/process.hpp"

namespace korvalen::plugin::profile {

// None when the headers do not read as a PE image that fits in its own size.
std::optional<ExecutableImage> read_executable_image(Process& process, std::uint64_t base);

// Offset of a section from the load address, and its end (capped at nothing).
inline std::uint64_t section_start(const ExecutableImage& image, const ImageSection& s) {
  return s.address - image.base;
}
inline std::uint64_t section_end(const ExecutableImage& image, const ImageSection& s) {
  return s.address - image.base + s.size;
}

// The section containing the offset (start included, end excluded), or null.
const ImageSection* section_at(const ExecutableImage& image, std::uint64_t offset);

}  // namespace korvalen::plugin::profile
