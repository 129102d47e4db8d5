// UTF-8 decoding by the byte ranges of the Unicode standard's table of well-formed sequences.
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace korvalen::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequence at `pos`: its full length when it is a complete code point, else the length of
// its malformed start (at least 1), which the lossy decoding replaces as one.
struct Scan {
  std::size_t length;
  bool complete;
  char32_t value;
};

Scan scan(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false, 0};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= s.size()) return {k, false, 0};
    const unsigned char b = byte(pos + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {k, false, 0};
    value = (value << 6) | (b & 0x3F);
  }
  return {length, true, value};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Most texts are nearly all ASCII (a save runs to a hundred megabytes): eight bytes at a time
    // while none of them has its high bit set.
    std::uint64_t word;
    if (pos + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Scan s = scan(bytes, pos);
    if (!s.complete) return false;
    pos += s.length;
  }
  return true;
}

std::optional<CodePoint> code_point_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const Scan s = scan(text, pos);
  if (!s.complete) return std::nullopt;
  return CodePoint{s.value, s.length};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of well-formed text are copied whole; only a malformed sequence is replaced.
    std::size_t run = pos;
    Scan s{0, true, 0};
    while (run < bytes.size()) {
      s = scan(bytes, run);
      if (!s.complete) break;
      run += s.length;
    }
    out.append(bytes.substr(pos, run - pos));
    if (run == bytes.size()) break;
    out += kReplacement;
    pos = run + s.length;
  }
  return out;
}

}  // namespace korvalen::text
