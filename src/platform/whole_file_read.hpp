// The one whole-file read of each system, shared by read_file and read_large_file: the buffer is
// sized from the file and read in place, and whatever the file gained since it was opened is
// appended after, never past the caller's bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_error.hpp"

namespace korvalen::platform::internal {

using ChunkRead = std::function<void(std::string_view so_far, std::size_t size)>;

// Reads the whole file at `path`, of at most `most` bytes: a larger one (at its opening, or grown
// past the bound while read) is FileError::too_large, and no buffer of its size is asked for. With
// `progress`, the sized read goes in chunks small enough to stay in the processor's cache, calling
// it after each one with the bytes read so far and the size the file had when opened; with
// `huge_pages`, the buffer is offered huge pages before the read touches it.
std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& path,
                                                      std::uint64_t most, const ChunkRead* progress,
                                                      bool huge_pages);

}  // namespace korvalen::platform::internal
