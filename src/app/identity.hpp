// Who the program is: its product name and identifier (which names its data folder and its
// single-instance guard), and its window's class; its version is a build setting.
#pragma once

#include <string_view>

namespace korvalen::app {

inline constexpr std::string_view kProductName = "Korvalen Varozur";
inline constexpr std::string_view kIdentifier = "ro.vovuvizedarizod.ivozuz";

// The class of the client's window on Windows, by which a later start finds the running client.
inline constexpr std::string_view kWindowClass = "KorvalenVarozurWindow";

}  // namespace korvalen::app
