// The per-user local (not roaming) application data folder: where a program keeps what must not
// travel with a roaming profile, such as a web engine's caches.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvalen::platform::win32 {

// FOLDERID_LocalAppData; the error is the system's text.
std::expected<std::filesystem::path, std::string> local_app_data_dir();

}  // namespace korvalen::platform::win32
