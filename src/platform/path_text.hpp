// Paths as UTF-8 text and back, the same on every system. The client's texts (registry values,
// Steam's library list, the environment, what the page shows) are UTF-8, while a path built from
// a plain string on Windows is read in the ANSI code page (and `path::string()` writes it), which
// mangles every name outside it: a player's "Łukasz" profile folder, say. These go through the
// standard library's UTF-8 forms instead; on POSIX they keep the bytes as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvalen::platform {

// The path named by UTF-8 `text`. Text that is not UTF-8 (Windows cannot name such a file) gives
// the empty path, which names no folder.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  try {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return {};
  }
}

// The UTF-8 text of `path`. A Windows name holding a lone UTF-16 surrogate has no UTF-8 form:
// it gives U+FFFD.
inline std::string utf8_of(const std::filesystem::path& path) {
  try {
    auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  } catch (const std::exception&) {
    return "\xEF\xBF\xBD";
  }
}

}  // namespace korvalen::platform
