// Test helper: the .text section of an ELF shared library of this machine (real machine code
// that nobody here wrote), with its virtual address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace korvalen::plugin::test_support {

struct CodeSection {
  std::vector<std::uint8_t> bytes;
  std::uint64_t address = 0;
};

std::optional<CodeSection> read_elf_text(const std::filesystem::path& library);

// libc's and libstdc++'s code, for the decoder's oracle test and the search benchmark.
std::vector<std::filesystem::path> system_code_libraries();

}  // namespace korvalen::plugin::test_support
