// Putting new content in the place of a file in one step, so that a full disk, a crash or a
// closed window at any moment leaves either the old file or the whole new one, never one cut
// short.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace korvalen::platform {

// A last look just before the move: an error leaves the target as it is, with that error.
using BeforeReplace = std::function<std::expected<void, std::string>()>;

// Writes `pieces` whole to `temporary` (a file beside `target`) and flushes it, runs
// `before_replace` when given, then moves the file over `target`. On any failure the temporary
// file is removed and the target stays as it was. The error is the system's text, or the one of
// `before_replace`.
std::expected<void, std::string> replace_with_written(const std::filesystem::path& target,
                                                      std::span<const std::string_view> pieces,
                                                      const std::filesystem::path& temporary,
                                                      const BeforeReplace& before_replace = {});
std::expected<void, std::string> replace_with_written(const std::filesystem::path& target,
                                                      std::string_view bytes,
                                                      const std::filesystem::path& temporary,
                                                      const BeforeReplace& before_replace = {});

}  // namespace korvalen::platform
