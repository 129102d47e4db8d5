// Files in states that only the system can make, for tests of what they do to the client's reads
// and replaces: a file that another program holds sharing nothing (a backup tool, a virus
// scanner), and a sparse file of any size (what a damaged disk shows as a file of a terabyte).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/native_handle.hpp"

namespace korvalen::platform {

// Opens the existing file at `path` for reading and writing, sharing nothing; it is let go when
// the owner closes or drops the handle. Only Windows lets a program keep others from a file:
// elsewhere the hold is refused. The error is the system's text.
std::expected<Owned<HandleKind>, std::string> hold_exclusively(const std::filesystem::path& path);

// Creates or truncates `path` and sets its size to `size` bytes without writing them (marked
// sparse on Windows, so no disk space is taken). The error is the system's text.
std::expected<void, std::string> make_sparse_file(const std::filesystem::path& path,
                                                  std::uint64_t size);

}  // namespace korvalen::platform
