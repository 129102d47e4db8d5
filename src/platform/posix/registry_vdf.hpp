// Steam on Linux keeps its share of the Windows registry in ~/.steam/registry.vdf, a KeyValues
// text whose "Registry" / "HKCU" tree mirrors the current user's hive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalen::platform {

// The string value `value` under `key` (backslash-separated, compared without letter case as the
// registry does) of the HKCU tree; none when any part is missing.
std::optional<std::string> registry_vdf_value(std::string_view vdf, std::string_view key,
                                              std::string_view value);

}  // namespace korvalen::platform
