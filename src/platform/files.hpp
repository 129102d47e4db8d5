// File helpers that production code and tests use for real: the whole-file read, and the
// replace that puts a freshly written temporary file over its target in one step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_error.hpp"

namespace korvalen::platform {

// Moves `from` over `to`, replacing an existing file, so that a power cut right after leaves the
// new file in place (on POSIX a rename followed by a flush of the folder, which holds the name;
// on Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH). The error is
// the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Creates or truncates `path` and writes all of `bytes`; the error is the system's text.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes);
// The same with the file's bytes given as pieces, written one after the other: a large text
// with a few changed lines is written from its unchanged stretches without joining them first.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> pieces);

// The bound of a read whose caller names none: far beyond any file the client reads whole, yet a
// buffer that a machine can give.
inline constexpr std::uint64_t kMostFileBytes = std::uint64_t{1} << 30;

// Reads a whole file of at most `most` bytes; the error tells a missing file from an unreadable
// one, and both from one past the bound (FileError::too_large), which is refused before anything
// of its size is allocated. Each reader of an outside file gives the bound of its kind.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path,
                                                std::uint64_t most = kMostFileBytes);

}  // namespace korvalen::platform
