// A small reader of a Windows program's resources (the .rsrc section of a PE file), for the host
// tests that check the Windows build's products without running them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace korvalen::release_test {

struct PeResources {
  std::uint16_t subsystem = 0;  // 2: GUI, 3: console
  // Resource data by type number and resource number (first language of each).
  std::map<std::uint32_t, std::map<std::uint32_t, std::vector<std::uint8_t>>> by_type;
};

// Fails with a description when the file is not a 64-bit PE file or its resources do not read.
std::expected<PeResources, std::string> read_pe_resources(std::span<const std::uint8_t> file);

struct IconGroupEntry {
  int width = 0;  // 256 for a stored 0
  int height = 0;
  int planes = 0;
  int bit_count = 0;
  std::uint32_t bytes = 0;
  std::uint16_t icon_id = 0;
};
std::expected<std::vector<IconGroupEntry>, std::string> read_icon_group(
    std::span<const std::uint8_t> data);

struct VersionInfo {
  std::uint32_t file_version_ms = 0, file_version_ls = 0;
  std::uint32_t product_version_ms = 0, product_version_ls = 0;
  std::uint32_t file_type = 0;
  std::map<std::string, std::string> strings;  // every String of every StringTable (ASCII texts)
};
std::expected<VersionInfo, std::string> read_version_info(std::span<const std::uint8_t> data);

}  // namespace korvalen::release_test
