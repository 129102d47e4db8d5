// Synthetic PE images in memory; see synthetic_image.hpp.
#include "testing/synthetic_image.hpp"

#include <cstring>

#include "lib/files.hpp"
#include "profile/byte_pattern.hpp"

namespace korvalen::plugin::test_support {

namespace {
// The PE signature is placed at this offset, and the same value is stored in e_lfanew at 0x3c.
constexpr std::uint32_t kHeader = 0x80;  // e_lfanew
}

// Writes only the header fields a PE reader needs: MZ, e_lfanew, the signature, machine 0x8664,
// section count, time stamp, optional header size 240, magic 0x20b and SizeOfImage at 0x80+24+56.
// Everything else stays zero.
SyntheticImage::SyntheticImage(std::uint32_t size, std::uint32_t time_stamp,
                               std::vector<SectionSpec> sections)
    : bytes_(size, 0), sections_(std::move(sections)) {
  // at_ptr takes offsets from the buffer start, so `size` must cover the headers: the section
  // table starts at 0x80+24+240 = 0x188 and takes 40 bytes per section.
  auto u16 = [&](std::uint64_t at, std::uint16_t v) { std::memcpy(at_ptr(at), &v, 2); };
  auto u32 = [&](std::uint64_t at, std::uint32_t v) { std::memcpy(at_ptr(at), &v, 4); };
  bytes_[0] = 'M';
  bytes_[1] = 'Z';
  u32(0x3c, kHeader);
  std::memcpy(at_ptr(kHeader), "PE\0\0", 4);
  u16(kHeader + 4, 0x8664);
  u16(kHeader + 6, static_cast<std::uint16_t>(sections_.size()));
  u32(kHeader + 8, time_stamp);
  constexpr std::uint16_t kOptional = 240;
  u16(kHeader + 20, kOptional);
  u16(kHeader + 24, 0x20b);
  u32(kHeader + 0x50, size);
  std::uint64_t table = kHeader + 24 + kOptional;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const auto& s = sections_[i];
    std::uint64_t h = table + 40 * i;
    // A name is cut to 8 bytes, and a shorter one keeps the image's zero fill as padding.
    std::memcpy(at_ptr(h), s.name.data(), std::min<std::size_t>(s.name.size(), 8));
    u32(h + 8, s.size);
    u32(h + 12, s.offset);
    u32(h + 16, s.raw_size);
    // Standard PE section flags: 0x40000000 read, 0x20000000 execute plus 0x20 code, 0x80000000
    // write.
    std::uint32_t flags = 0x40000000u;  // readable
    if (s.executable) flags |= 0x20000000u | 0x20u;
    if (s.writable) flags |= 0x80000000u;
    u32(h + 36, flags);
  }
}

void SyntheticImage::put(std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::memcpy(at_ptr(offset), data.data(), data.size());
}

void SyntheticImage::put_u64(std::uint64_t offset, std::uint64_t value) {
  std::memcpy(at_ptr(offset), &value, 8);
}

void SyntheticImage::plant(std::uint64_t offset, std::string_view pattern,
                           std::optional<std::uint64_t> rip_target) {
  auto parsed = profile::parse_byte_pattern(pattern);
  put(offset, parsed->bytes);
  if (rip_target) {
    // The displacement counts from the end of the 7-byte instruction. Planting at 0x3000 for
    // target 0x5000 writes 0x5000-0x3007 = 0x1ff9.
    auto displacement = static_cast<std::int32_t>(static_cast<std::int64_t>(*rip_target) -
                                                  static_cast<std::int64_t>(offset + 7));
    std::memcpy(at_ptr(offset + 3), &displacement, 4);
  }
}

GameImage make_game_image(std::uint32_t text_size, std::uint32_t time_stamp,
                          std::span<const std::uint8_t> code) {
  using profile::AddressName;
  GameLayout l;
  l.text_size = text_size;
  // .rdata starts at the first 4 KiB boundary after .text. With text_size 0x5000, rdata =
  // (0x6000+0xfff)&~0xfff = 0x6000, data = 0x16000 and size = 0x26000.
  l.rdata = (l.text + text_size + 0xfff) & ~0xfffu;
  l.data = l.rdata + 0x10000;
  l.size = l.data + 0x10000;
  std::vector<SectionSpec> sections = {
      {".text", l.text, text_size, true, false, text_size},
      {".rdata", l.rdata, 0x10000, false, false, 0x10000},
      {".data", l.data, 0x10000, false, true, 0x10000},
  };
  GameImage g{SyntheticImage(l.size, time_stamp, sections), l, {}, {}};
  SyntheticImage& image = g.image;
  if (code.empty()) {
    std::memset(image.at(l.text), 0xcc, text_size);
  } else {
    // The code repeats until text_size is filled, and the last copy is cut to fit.
    for (std::uint32_t at = 0; at < text_size; at += static_cast<std::uint32_t>(code.size())) {
      std::memcpy(image.at(l.text + at), code.data(),
                  std::min<std::size_t>(code.size(), text_size - at));
    }
  }

  auto profile = profile::parse_profile(profile::compiled_in_profile_text());
  // Real code may hold one of the patterns by chance: break every such match so each one
  // occurs only where it is planted.
  profile::ByteFrequencies flat{};
  for (const auto& [name, signature] : profile->signatures) {
    auto compiled = profile::compile_pattern(*profile::parse_byte_pattern(signature.pattern), flat);
    std::span<const std::uint8_t> text(image.at(l.text), text_size);
    std::vector<std::size_t> hits;
    // Hits are collected first and broken afterwards, so the text does not change while the search
    // walks it.
    profile::search_pattern(compiled, text, text_size, [&](std::size_t p) {
      hits.push_back(p);
      return true;
    });
    // Flips the byte at compiled.first from each hit's start. This runs before any planting, so
    // planted signatures are left intact.
    for (std::size_t p : hits) *image.at(l.text + p + compiled.first) ^= 0xff;
  }

  // Each position lies in the section its kind calls for: the economy in writable .data, class
  // tables and the callback in read-only .rdata, functions in .text.
  profile::Addresses& a = g.addresses;
  a[AddressName::economy] = l.data + 0x40;
  a[AddressName::economy_table] = l.rdata + 0x100;
  a[AddressName::offer_table] = l.rdata + 0x200;
  a[AddressName::cargo_table] = l.rdata + 0x300;
  a[AddressName::variant_table] = l.rdata + 0x400;
  a[AddressName::definition_table] = l.rdata + 0x500;
  a[AddressName::place_table] = l.rdata + 0x1000;
  a[AddressName::take_callback] = l.rdata + 0x2001;
  a[AddressName::take] = l.text + 0x1000;
  a[AddressName::prepare] = l.text + 0x2000;
  a[AddressName::is_ready] = l.text + 0x2100;
  a[AddressName::finish] = l.text + 0x2200;
  a[AddressName::release] = l.text + 0x2300;
  for (auto name :
       {AddressName::economy_table, AddressName::offer_table, AddressName::cargo_table,
        AddressName::variant_table, AddressName::definition_table, AddressName::place_table}) {
    // Each class table starts with a relocated pointer into .text, as a real one begins with a
    // function pointer.
    image.put_pointer(a[name], l.text + 0x2800);
  }
  for (const auto& info : profile::kAddressTable) {
    if (info.kind == profile::AddressKind::Method) {
      // Every Method-kind entry gets a pointer to its function at its own slot offset in the place
      // table.
      image.put_pointer(a[AddressName::place_table] + info.table_slot, a[info.name]);
    }
  }
  *image.at(a[AddressName::take_callback] - 1) = 0x5a;  // only the object's own first byte is 0
  *image.at(a[AddressName::take_callback]) = 0;

  // References are planted from text+0x3000, 0x100 apart, after the functions at text+0x1000 to
  // 0x2300. text_size must therefore reach past the last planted site.
  std::uint64_t site = l.text + 0x3000;
  for (const auto& info : profile::kAddressTable) {
    auto it = profile->signatures.find(std::string(info.text));
    if (it == profile->signatures.end()) continue;
    if (it->second.kind == "reference") {
      image.plant(site, it->second.pattern, a[info.name]);
      site += 0x100;
    } else {
      image.plant(a[info.name], it->second.pattern);
    }
  }
  // The take function's 16th byte, after the 15 of its signature.
  *image.at(a[AddressName::take] + 15) = 0x41;
  // Copies the take's first 16 bytes after byte 15 is set, so take_start ends in 0x41.
  std::memcpy(g.take_start.data(), image.at(a[AddressName::take]), 16);
  return g;
}

profile::Profile profile_for(const GameImage& game, std::string version) {
  auto p = *profile::parse_profile(profile::compiled_in_profile_text());
  p.version = std::move(version);
  // Reads the time stamp back from the file header's +8 field, where the constructor wrote it.
  p.exe = profile::Exe{*reinterpret_cast<const std::uint32_t*>(
                           reinterpret_cast<const std::uint8_t*>(game.image.base()) + kHeader + 8),
                       game.image.size()};
  for (const auto& info : profile::kAddressTable) {
    p.adresses[std::string(info.text)] = hex(game.addresses[info.name]);
  }
  p.take_debut.clear();
  // Rebuilds take_debut as two-digit hex bytes separated by single spaces, such as "0a 41".
  for (std::uint8_t b : game.take_start) {
    if (!p.take_debut.empty()) p.take_debut += ' ';
    p.take_debut += hex(b, false, 2);
  }
  return p;
}

}  // namespace korvalen::plugin::test_support
