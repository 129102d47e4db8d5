// The check both systems make of a shared memory name before they open it: Local\NAME (or a bare
// NAME) names one object of the session. A further slash or backslash would address another
// namespace or object than the caller meant, so such names are refused on both systems alike.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvalen::platform {

// The NAME part of a valid name.
inline std::expected<std::string_view, std::string> shared_memory_object(std::string_view name) {
  constexpr std::string_view local = "Local\\";
  if (name.starts_with(local)) name.remove_prefix(local.size());
  if (name.empty() || name.size() > 250 || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid shared memory name"));
  return name;
}

}  // namespace korvalen::platform
