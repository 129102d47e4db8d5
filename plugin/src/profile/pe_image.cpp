// PE header reading over checked memory reads; see pe_image.hpp.
#include "profile/pe_image.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvalen::plugin::profile {

std::optional<ExecutableImage> read_executable_image(Process& process, std::uint64_t base) {
  // The optional header's image size is needed before anything else is bounded by it.
  auto header_offset = read_value<std::uint32_t>(process, base + 0x3c);
  if (!header_offset) return std::nullopt;
  std::uint64_t nt = *header_offset;
  auto image_size = read_value<std::uint32_t>(process, base + nt + 0x50);
  if (!image_size || *image_size < 64) return std::nullopt;
  std::uint64_t size = *image_size;
  if (nt + 4 > size || nt + 0x54 > size) return std::nullopt;
  auto signature = read_value<std::uint32_t>(process, base + nt);
  if (!signature || *signature != 0x00004550) return std::nullopt;  // "PE\0\0"

  auto section_count = read_value<std::uint16_t>(process, base + nt + 6);
  auto time_stamp = read_value<std::uint32_t>(process, base + nt + 8);
  auto optional_size = read_value<std::uint16_t>(process, base + nt + 20);
  if (!section_count || !time_stamp || !optional_size) return std::nullopt;

  ExecutableImage image;
  image.base = base;
  image.size = size;
  image.time_stamp = *time_stamp;
  std::uint64_t table = nt + 24 + *optional_size;
  for (std::uint16_t i = 0; i < *section_count; ++i) {
    std::uint8_t header[40];
    std::uint64_t at = table + 40ull * i;
    if (at + 40 > size || !process.read(base + at, header, sizeof header)) return std::nullopt;
    auto u32 = [&](int offset) {
      std::uint32_t v;
      std::memcpy(&v, header + offset, 4);
      return v;
    };
    ImageSection section;
    section.name.assign(reinterpret_cast<const char*>(header),
                        strnlen(reinterpret_cast<const char*>(header), 8));
    std::uint32_t virtual_size = u32(8);
    std::uint32_t virtual_address = u32(12);
    std::uint32_t raw_size = u32(16);
    std::uint32_t characteristics = u32(36);
    section.address = base + virtual_address;
    section.size = std::max(virtual_size, raw_size);
    section.executable = (characteristics & 0x20000000u) != 0;
    section.writable = (characteristics & 0x80000000u) != 0;
    image.sections.push_back(std::move(section));
  }
  return image;
}

const ImageSection* section_at(const ExecutableImage& image, std::uint64_t offset) {
  for (const auto& s : image.sections) {
    if (offset >= section_start(image, s) && offset < section_end(image, s)) return &s;
  }
  return nullptr;
}

}  // namespace korvalen::plugin::profile
