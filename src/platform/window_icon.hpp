// The default window icon: the program's own icon resource, as the 32-bit RGBA pixels a window
// toolkit takes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvalen::platform {

// Rows from the top, four bytes per pixel in the order red, green, blue, alpha.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The icon resource 32512 of the running program at the system's standard icon size (32 by 32
// when the system reports less than 1). None when the program has no such icon, when it is
// monochrome, or when anything fails to load or convert: a window without an icon of its own is
// never an error. A Linux program carries no icon resources, so there it is always none.
std::optional<RgbaImage> default_window_icon();

}  // namespace korvalen::platform
