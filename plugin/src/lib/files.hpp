// Whole-file reading and writing with the standard library only (the plugin's Windows build has
// nothing else), shared by the plugin and the client's side of the plugin files, and the
// hexadecimal form of the plugin's log lines and profile names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen::plugin {

// Reads a whole file; the error is the system's text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Reads a whole file that must be UTF-8; none on any failure.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// Creates or truncates the file and writes all of `bytes`; the error is the system's text.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view bytes);

// A path as UTF-8 text (never throws, whatever the characters of the path).
std::string path_text(const std::filesystem::path& path);

// Lower-case hexadecimal, with or without the "0x" prefix, and at least `width` digits.
std::string hex(std::uint64_t value, bool prefix = true, int width = 0);

}  // namespace korvalen::plugin
