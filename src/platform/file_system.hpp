// What is at a path, the making of folders and the removal of a file, for paths of any length:
// on Windows a Documents folder or a game library can lie deeper than the 260 characters that
// plain paths are held to, so these go to the system with the \\?\ form, as the file reads and
// writes do.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace korvalen::platform {

// Whether a folder is at `path`; links are followed, so a linked folder counts. Anything that
// cannot be looked at is no folder.
bool is_folder(const std::filesystem::path& path);

// Whether a file (not a folder) is at `path`, links followed.
bool is_file(const std::filesystem::path& path);

// The size of the file at `path`, links followed; none when there is no file to look at.
std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path);

// Makes the folder `path` and every missing folder on the way to it; a folder already there is
// success. The error is the system's code (errno on POSIX, the Win32 code on Windows), whose
// message() is the system's sentence.
std::expected<void, std::error_code> make_folders(const std::filesystem::path& path);

// The system's sentence for such a code followed by "(os error N)", as the platform layer's other
// errors read.
std::string error_text(const std::error_code& error);

// Removes the file at `path`; no file there is success. The error is the system's text.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace korvalen::platform
