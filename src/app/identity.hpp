// Who the program is: its product name, version and identifier (which names its data folder).
#pragma once

#include <string_view>

namespace korvalen::app {

inline constexpr std::string_view kProductName = "Korvalen Varozur";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "ro.vovuvizedarizod.ivozuz";
inline constexpr std::string_view kPackageName = "korvalen-client";
inline constexpr std::string_view kPackageDescription = "Client desktop Korvalen Varozur";

}  // namespace korvalen::app
