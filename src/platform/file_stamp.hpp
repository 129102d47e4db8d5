// What the system keeps of a file that a rewrite changes, to tell whether someone wrote the file
// between two moments (the game saving while a mission is placed into its save).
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
  // What every rewrite changes where the size and the write time may not (time stamps as coarse
  // as a second, a rewrite of the same length, a program that sets the write time back): the
  // file's own number on its volume (the inode on POSIX, the file index on Windows), which a file
  // written anew and moved over the old one does not share with it, and the time of its last
  // change of any kind, which no program can set.
  std::uint64_t identity = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`; the error is the system's text.
std::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path);

}  // namespace korvalen::platform
