// Putting new content in the place of a file in one step, so that a full disk, a crash or a
// closed window at any moment leaves either the old file or the whole new one, never one cut
// short.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace korvalen::platform {

// A last look just before each try of the move: an error leaves the target as it is, with that
// error.
using BeforeReplace = BeforeMove;

// What becomes of the temporary file when the replace fails: removed, or kept where the newest
// content on disk is worth more than a tidy folder (the next write overwrites it).
enum class TemporaryOnFailure { removed, kept };

// Writes `pieces` whole to `temporary` (a file beside `target`) and flushes it, then moves the file
// over `target`, running `before_replace` when given before each try of the move. On any failure
// the target stays as it was and the temporary file is removed unless asked to be kept. The error
// is the system's text, or the one of `before_replace`.
//
// A target that is a link stays one: the content goes to the file that the link leads to, written
// beside that file (the temporary file's name in that file's folder). The new file keeps the mode
// or attributes of the file it replaces, or takes those of `looks_of` when given (a copy of a
// file looks like it).
std::expected<void, std::string> replace_with_written(
    const std::filesystem::path& target, std::span<const std::string_view> pieces,
    const std::filesystem::path& temporary, const BeforeReplace& before_replace = {},
    TemporaryOnFailure temporary_on_failure = TemporaryOnFailure::removed,
    const std::filesystem::path& looks_of = {});
std::expected<void, std::string> replace_with_written(
    const std::filesystem::path& target, std::string_view bytes,
    const std::filesystem::path& temporary, const BeforeReplace& before_replace = {},
    TemporaryOnFailure temporary_on_failure = TemporaryOnFailure::removed,
    const std::filesystem::path& looks_of = {});

}  // namespace korvalen::platform
