// The GTK window's icon: the logo as a PNG of 32 by 32 pixels, made at build time from the
// logo's SVG source beside the page's own, smaller logo.
#pragma once

#include <string_view>

namespace korvalen::app {

std::string_view window_icon_png();

}  // namespace korvalen::app
