// The default window icon on Linux, where a program carries no icon resource.
#include "platform/window_icon.hpp"

namespace korvalen::platform {

// A Linux program has no resources; the GTK window takes the page's logo instead.
std::optional<RgbaImage> default_window_icon() {
  return std::nullopt;
}

}  // namespace korvalen::platform
