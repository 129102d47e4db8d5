#include "pe_resources.hpp"

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>

namespace korvalen::release_test {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::optional<std::uint32_t> u32(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::optional<std::uint16_t> u16(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct Section {
  std::uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

}  // namespace

std::expected<PeResources, std::string> read_pe_resources(Bytes file) {
  auto pe = u32(file, 0x3C);
  if (!u16(file, 0) || *u16(file, 0) != 0x5A4D || !pe) return std::unexpected("not an MZ file");
  if (u32(file, *pe) != 0x00004550u) return std::unexpected("no PE signature");
  const std::size_t coff = *pe + 4;
  auto sections = u16(file, coff + 2);
  auto optional_size = u16(file, coff + 16);
  const std::size_t optional = coff + 20;
  if (!sections || !optional_size || u16(file, optional) != 0x20B) {
    return std::unexpected("not a 64-bit PE file");
  }
  PeResources out;
  out.subsystem = u16(file, optional + 68).value_or(0);
  auto directories = u32(file, optional + 108);
  if (!directories || *directories < 3) return std::unexpected("no resource directory");
  auto rsrc_rva = u32(file, optional + 112 + 2 * 8);
  if (!rsrc_rva || *rsrc_rva == 0) return std::unexpected("no resources");

  std::vector<Section> table;
  const std::size_t first = optional + *optional_size;
  for (std::size_t i = 0; i < *sections; ++i) {
    const std::size_t at = first + i * 40;
    auto va = u32(file, at + 12), vs = u32(file, at + 8), ro = u32(file, at + 20),
         rs = u32(file, at + 16);
    if (!va || !vs || !ro || !rs) return std::unexpected("section table cut short");
    table.push_back({*va, *vs, *ro, *rs});
  }
  // A span of the file at a virtual address, within the raw data of its section.
  auto at_rva = [&](std::uint32_t rva, std::uint32_t size) -> std::optional<Bytes> {
    for (const Section& s : table) {
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
        const std::uint64_t offset = std::uint64_t(s.raw_offset) + (rva - s.virtual_address);
        if (s.raw_size - (rva - s.virtual_address) < size || offset + size > file.size()) return {};
        return file.subspan(static_cast<std::size_t>(offset), size);
      }
    }
    return std::nullopt;
  };
  const Section* rsrc = nullptr;
  for (const Section& s : table) {
    if (*rsrc_rva >= s.virtual_address && *rsrc_rva - s.virtual_address < s.raw_size) rsrc = &s;
  }
  if (rsrc == nullptr) return std::unexpected("resource directory outside the sections");
  auto tree = at_rva(*rsrc_rva, rsrc->raw_size - (*rsrc_rva - rsrc->virtual_address));
  if (!tree) return std::unexpected("resource section cut short");

  // Directory entries: (id or name, offset); the high bit of the offset marks a subdirectory.
  auto entries = [&](std::uint32_t offset)
      -> std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> {
    auto named = u16(*tree, offset + 12), ids = u16(*tree, offset + 14);
    if (!named || !ids) return std::nullopt;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
    for (std::size_t i = 0; i < std::size_t(*named) + *ids; ++i) {
      auto name = u32(*tree, offset + 16 + i * 8), target = u32(*tree, offset + 20 + i * 8);
      if (!name || !target) return std::nullopt;
      list.emplace_back(*name, *target);
    }
    return list;
  };
  auto types = entries(0);
  if (!types) return std::unexpected("resource directory cut short");
  for (auto [type, type_dir] : *types) {
    if ((type & 0x80000000u) || !(type_dir & 0x80000000u)) continue;  // named types: not ours
    auto names = entries(type_dir & 0x7FFFFFFFu);
    if (!names) return std::unexpected("resource type directory cut short");
    for (auto [name, name_dir] : *names) {
      if ((name & 0x80000000u) || !(name_dir & 0x80000000u)) continue;
      auto languages = entries(name_dir & 0x7FFFFFFFu);
      if (!languages || languages->empty() || (languages->front().second & 0x80000000u)) {
        return std::unexpected("resource language directory does not read");
      }
      const std::uint32_t leaf = languages->front().second;
      auto data_rva = u32(*tree, leaf), data_size = u32(*tree, leaf + 4);
      if (!data_rva || !data_size) return std::unexpected("resource entry cut short");
      auto data = at_rva(*data_rva, *data_size);
      if (!data) return std::unexpected("resource data outside the file");
      out.by_type[type][name].assign(data->begin(), data->end());
    }
  }
  return out;
}

std::expected<std::vector<IconGroupEntry>, std::string> read_icon_group(Bytes data) {
  auto reserved = u16(data, 0), type = u16(data, 2), count = u16(data, 4);
  if (!reserved || *reserved != 0 || type != 1 || !count)
    return std::unexpected("not an icon group");
  std::vector<IconGroupEntry> out;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 6 + i * 14;
    auto planes = u16(data, at + 4), bits = u16(data, at + 6), id = u16(data, at + 12);
    auto bytes = u32(data, at + 8);
    if (!id) return std::unexpected("icon group cut short");
    out.push_back({.width = data[at] == 0 ? 256 : data[at],
                   .height = data[at + 1] == 0 ? 256 : data[at + 1],
                   .planes = *planes,
                   .bit_count = *bits,
                   .bytes = *bytes,
                   .icon_id = *id});
  }
  return out;
}

std::expected<VersionInfo, std::string> read_version_info(Bytes data) {
  VersionInfo out;
  bool fixed_seen = false;
  // Every block: length, value length, type, a UTF-16 key, padding to 32 bits, the value, its
  // children. String values are UTF-16 texts of value-length characters.
  std::function<bool(std::size_t, std::size_t, int)> walk = [&](std::size_t at, std::size_t end,
                                                                int depth) -> bool {
    while (at + 6 <= end) {
      auto length = u16(data, at), value_length = u16(data, at + 2), type = u16(data, at + 4);
      if (!length || *length < 6 || at + *length > end || depth > 4) return false;
      std::string key;
      std::size_t p = at + 6;
      for (;;) {
        auto c = u16(data, p);
        if (!c) return false;
        p += 2;
        if (*c == 0) break;
        key.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
      }
      p = (p + 3) & ~std::size_t(3);
      const std::size_t block_end = at + *length;
      if (depth == 0) {
        if (key != "VS_VERSION_INFO" || *value_length != 52 || p + 52 > block_end ||
            u32(data, p) != 0xFEEF04BDu) {
          return false;
        }
        out.file_version_ms = *u32(data, p + 8);
        out.file_version_ls = *u32(data, p + 12);
        out.product_version_ms = *u32(data, p + 16);
        out.product_version_ls = *u32(data, p + 20);
        out.file_type = u32(data, p + 36).value_or(0);
        fixed_seen = true;
        p += 52;
      } else if (depth == 3 && *type == 1) {
        std::string value;
        for (std::size_t i = 0; i < *value_length; ++i) {
          auto c = u16(data, p + i * 2);
          if (!c) return false;
          if (*c == 0) break;
          value.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        }
        out.strings[key] = value;
        p = block_end;
      } else {
        p += *value_length * (*type == 1 ? 2u : 1u);
      }
      p = (p + 3) & ~std::size_t(3);
      if (p < block_end && !walk(p, block_end, depth + 1)) return false;
      at = (block_end + 3) & ~std::size_t(3);
    }
    return true;
  };
  if (!walk(0, data.size(), 0) || !fixed_seen)
    return std::unexpected("version information does not read");
  return out;
}

}  // namespace korvalen::release_test
