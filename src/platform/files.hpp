// File helpers that production code and tests use for real: the whole-file read, and the
// replace that puts a freshly written temporary file over its target in one step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// What a file keeps when new content takes its place: its mode on POSIX (a save of 0600 stays
// 0600), its attributes on Windows (read-only, hidden, system, not indexed).
struct FileLooks {
  std::uint32_t bits = 0;
  bool operator==(const FileLooks&) const = default;
};

// The looks of the file at `path` (through links); none when it cannot be looked at (missing).
std::optional<FileLooks> file_looks(const std::filesystem::path& path);

// Where `path` leads once the links that it is made of are followed, the last one included (a
// `game.sii` that is a link to a save kept elsewhere leads to that save); `path` itself when it
// is no link, or leads nowhere that can be found.
std::filesystem::path followed_links(const std::filesystem::path& path);

// A look taken before a move: an error leaves the target as it is, with that error.
using BeforeMove = std::function<std::expected<void, std::string>()>;

// replace_file for the writers that put new content in a file's place: `before_each_try`, when
// given, runs before every try of the move (Windows tries again a target that another program
// holds, for as long as replace_file waits), so that what it guards is looked at right before the
// move that happens; the new file takes `looks` when given (on POSIX before the move, so that no
// moment shows a private file's new content to others).
std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to,
                                              const BeforeMove& before_each_try,
                                              const std::optional<FileLooks>& looks);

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
