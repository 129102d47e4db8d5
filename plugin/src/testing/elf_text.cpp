// Reads an ELF64 file's .text section; see elf_text.hpp.
#include "testing/elf_text.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace korvalen::plugin::test_support {

// Reads the section header table offset (0x28), entry size (0x3a), count (0x3c) and names-section
// index (0x3e) from the ELF64 header. It then locates the names section's file offset and scans
// the headers for the one named .text.
std::optional<CodeSection> read_elf_text(const std::filesystem::path& library) {
  std::ifstream in(library, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  // Each read is checked against the file size, so a truncated file gives none instead of reading
  // past the vector. Values are copied in host byte order.
  auto get = [&](std::uint64_t at, auto& value) {
    if (at + sizeof value > file.size()) return false;
    std::memcpy(&value, file.data() + at, sizeof value);
    return true;
  };
  // The first five bytes must be the ELF magic followed by class 2 (64-bit). 64 is the size of an
  // ELF64 header.
  if (file.size() < 64 || std::memcmp(file.data(),
                                      "\x7f"
                                      "ELF\x02",
                                      5) != 0)
    return std::nullopt;
  std::uint64_t sections = 0;
  std::uint16_t entry_size = 0, count = 0, names = 0;
  if (!get(0x28, sections) || !get(0x3a, entry_size) || !get(0x3c, count) || !get(0x3e, names)) {
    return std::nullopt;
  }
  std::uint64_t names_offset = 0;
  // Offset 0x18 in a section header is sh_offset, here where the section-name strings begin in the
  // file.
  if (!get(sections + std::uint64_t(names) * entry_size + 0x18, names_offset)) return std::nullopt;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint64_t header = sections + std::uint64_t(i) * entry_size;
    std::uint32_t name = 0;
    std::uint64_t address = 0, offset = 0, size = 0;
    if (!get(header, name) || !get(header + 0x10, address) || !get(header + 0x18, offset) ||
        !get(header + 0x20, size)) {
      return std::nullopt;
    }
    const char* text = reinterpret_cast<const char*>(file.data() + names_offset + name);
    // Six bytes are ".text" plus its terminator.
    if (names_offset + name + 6 <= file.size() && std::strcmp(text, ".text") == 0) {
      // A .text whose bytes do not fit in the file fails the whole read rather than giving a short
      // section.
      if (offset + size > file.size()) return std::nullopt;
      CodeSection out;
      out.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + size));
      out.address = address;
      return out;
    }
  }
  return std::nullopt;
}

// Only paths that exist are returned, so a machine with another library layout gets an empty list.
std::vector<std::filesystem::path> system_code_libraries() {
  std::vector<std::filesystem::path> out;
  for (const char* path :
       {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
        "/lib/x86_64-linux-gnu/libm.so.6"}) {
    if (std::filesystem::exists(path)) out.emplace_back(path);
  }
  return out;
}

}  // namespace korvalen::plugin::test_support
