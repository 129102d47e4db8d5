// A file's size and last-write time as the system keeps them, to tell whether someone wrote the
// file between two moments (the game saving while a mission is placed into its save).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvalen::platform {

struct FileStamp {
  std::uint64_t size = 0;
  // The last-write time in the system's own unit (nanoseconds on POSIX, 100 ns on Windows): only
  // ever compared with another stamp of the same system.
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`; the error is the system's text.
std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path);

}  // namespace korvalen::platform
