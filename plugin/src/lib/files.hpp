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

// The largest request, result or settings file that is read: each holds one line of a few
// hundred bytes.
inline constexpr std::uint64_t kMostSharedFileBytes = std::uint64_t{1} << 20;

// Reads a whole file of at most `most` bytes; the error is the system's text, or the French
// "fichier trop volumineux (plus de N octets)" for a larger file, which is never read (a damaged
// disk or a sparse file must not take the game's memory with it).
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t most);

// Reads a whole file of at most `most` bytes that must be UTF-8; none on any failure.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t most);

// Creates or truncates the file and writes all of `bytes`; the error is the system's text.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view bytes);

// A path as UTF-8 text (never throws, whatever the characters of the path).
std::string path_text(const std::filesystem::path& path);

// Lower-case hexadecimal, with or without the "0x" prefix, and at least `width` digits.
std::string hex(std::uint64_t value, bool prefix = true, int width = 0);

}  // namespace korvalen::plugin
