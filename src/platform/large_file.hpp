// Reading a file of a hundred megabytes (a save of a late game) at the speed of the copy itself:
// the buffer is backed by huge pages where the system offers them (4 KiB pages cost one page
// fault each, tens of thousands for one read), and the caller works on each chunk while it is
// still in the processor's cache instead of going over the whole buffer again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace korvalen::platform {

// Asks the system to back the pages of [data, data + size) with huge pages where it offers them
// (before they are first touched); nothing happens otherwise.
void advise_huge_pages(void* data, std::size_t size);

// Reads a whole file as `read_file` does, into a buffer of the file's size, calling
// `progress(so_far, size)` after each chunk with the bytes read so far and the size the file had
// when opened. Bytes that the file gained after that are appended once the sized read is over,
// without a call, so the caller finds them in the result only. A file of more than `most` bytes
// is refused as read_file refuses it. The error is the system's text.
std::expected<std::string, std::string> read_large_file(
    const std::filesystem::path& path,
    const std::function<void(std::string_view so_far, std::size_t size)>& progress,
    std::uint64_t most = kMostFileBytes);

}  // namespace korvalen::platform
