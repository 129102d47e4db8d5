// The steps of the default window icon, open to the Windows tests: an icon handle turned into
// RGBA pixels, and a program's icon resource loaded at a size.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/window_icon.hpp"

namespace korvalen::platform::win32 {

// The icon's colour pixels in RGBA. An icon whose colour pixels carry no alpha at all takes its
// transparency from the mask (a set mask bit is a transparent pixel). None for a monochrome icon
// (no colour bitmap) or when the system refuses any step. The handle stays the caller's.
std::optional<RgbaImage> icon_pixels(HICON icon);

// Icon resource `id` of `module` at `size` pixels square (the system picks the nearest image and
// scales it), converted by icon_pixels. None when it is missing or fails to load.
std::optional<RgbaImage> resource_icon(HMODULE module, int id, int size);

}  // namespace korvalen::platform::win32
