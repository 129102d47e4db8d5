// Small text helpers shared by the plugin and the client's side of the plugin files: UTF-8
// validation, Unicode white space, splitting and trimming, and whole-file reading and writing
// with the standard library only (the plugin's Windows build has nothing else).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::plugin {

bool is_valid_utf8(std::string_view text);

// Length of the Unicode white-space character that starts `text` (0 when it starts with none).
// White space is the Unicode White_Space property: the ASCII controls 9-13, the blank, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_length(std::string_view text);

// Tokens separated by runs of white space; none empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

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
