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

namespace korvalen::platform {

// Moves `from` over `to`, replacing an existing file (rename on POSIX, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows). The error is the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Creates or truncates `path` and writes all of `bytes`; the error is the system's text.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes);
// The same with the file's bytes given as pieces, written one after the other: a large text
// with a few changed lines is written from its unchanged stretches without joining them first.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> pieces);

// Reads a whole file; the error is the system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// A path from UTF-8 text, and a path's UTF-8 text. Text that the system hands over (registry
// values, environment variables, JSON) is UTF-8; on Windows a std::string given straight to
// std::filesystem::path is read in another encoding, so a name with accents would be changed.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// The system's text for an errno value (strerror with the code), as shown to the user.
std::string errno_text(int code);

}  // namespace korvalen::platform
