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

// What becomes of the temporary file when the replace fails: removed, or kept where the newest
// content on disk is worth more than a tidy folder (the next write overwrites it).
enum class TemporaryOnFailure { removed, kept };

// Writes `pieces` whole to `temporary` (a file beside `target`) and flushes it, runs
// `before_replace` when given, then moves the file over `target`. On any failure the target stays
// as it was and the temporary file is removed unless asked to be kept. The error is the system's
// text, or the one of `before_replace`.
std::expected<void, std::string> replace_with_written(
    const std::filesystem::path& target, std::span<const std::string_view> pieces,
    const std::filesystem::path& temporary, const BeforeReplace& before_replace = {},
    TemporaryOnFailure temporary_on_failure = TemporaryOnFailure::removed);
std::expected<void, std::string> replace_with_written(
    const std::filesystem::path& target, std::string_view bytes,
    const std::filesystem::path& temporary, const BeforeReplace& before_replace = {},
    TemporaryOnFailure temporary_on_failure = TemporaryOnFailure::removed);

}  // namespace korvalen::platform
