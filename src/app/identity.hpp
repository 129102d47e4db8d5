// Who the program is: its product name and identifier (which names its data folder); its version
// is a build setting.
#pragma once

#include <string_view>

namespace korvalen::app {

inline constexpr std::string_view kProductName = "Korvalen Varozur";
inline constexpr std::string_view kIdentifier = "ro.vovuvizedarizod.ivozuz";

}  // namespace korvalen::app
