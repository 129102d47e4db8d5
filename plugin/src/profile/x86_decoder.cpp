// x86-64 length and RIP-relative operand decoding; see x86_decoder.hpp.
//
// The decoder walks the encoding as the processor does in 64-bit mode: legacy prefixes, REX,
// the VEX/EVEX/XOP prefixes or the one-, two- and three-byte opcode maps, then ModRM with its
// SIB and displacement, then the immediate whose size depends on the opcode and on the operand
// size prefixes.
#include "profile/x86_decoder.hpp"

#include <cstring>

namespace korvalen::plugin::profile {
namespace {

enum Imm : std::uint8_t {
  kNone,
  kImm8,
  kImm16,
  kImmZ,      // 16 with the operand-size prefix, else 32
  kImmV,      // 64 with REX.W, 16 with the operand-size prefix, else 32 (mov r, imm)
  kRel32,     // near branches: 32 bits in 64-bit mode whatever the operand-size prefix
  kEnter,     // imm16 + imm8
  kMoffs,     // 64-bit address, 32 with the address-size prefix
  kGroup3_8,  // F6: imm8 only for /0 and /1
  kGroup3_Z,  // F7: immz only for /0 and /1
};

struct Opcode {
  bool modrm;
  Imm imm;
};

// One-byte map in 64-bit mode. Bytes that are prefixes or escapes are handled before lookup.
constexpr Opcode one_byte(std::uint8_t op) {
  if (op < 0x40) {
    switch (op & 7) {
      case 0: case 1: case 2: case 3: return {true, kNone};
      case 4: return {false, kImm8};
      case 5: return {false, kImmZ};
      default: return {false, kNone};
    }
  }
  if (op >= 0x50 && op <= 0x5f) return {false, kNone};
  if (op >= 0x70 && op <= 0x7f) return {false, kImm8};
  if (op >= 0x84 && op <= 0x8f) return {true, kNone};
  if (op >= 0x90 && op <= 0x9f) return {false, kNone};
  if (op >= 0xb0 && op <= 0xb7) return {false, kImm8};
  if (op >= 0xb8 && op <= 0xbf) return {false, kImmV};
  if (op >= 0xd8 && op <= 0xdf) return {true, kNone};
  switch (op) {
    case 0x63: return {true, kNone};
    case 0x68: return {false, kImmZ};
    case 0x69: return {true, kImmZ};
    case 0x6a: return {false, kImm8};
    case 0x6b: return {true, kImm8};
    case 0x80: case 0x82: case 0x83: return {true, kImm8};
    case 0x81: return {true, kImmZ};
    case 0xa0: case 0xa1: case 0xa2: case 0xa3: return {false, kMoffs};
    case 0xa8: return {false, kImm8};
    case 0xa9: return {false, kImmZ};
    case 0xc0: case 0xc1: return {true, kImm8};
    case 0xc2: case 0xca: return {false, kImm16};
    case 0xc6: return {true, kImm8};
    case 0xc7: return {true, kImmZ};
    case 0xc8: return {false, kEnter};
    case 0xcd: return {false, kImm8};
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: return {true, kNone};
    case 0xd4: case 0xd5: return {false, kImm8};
    case 0xe0: case 0xe1: case 0xe2: case 0xe3: return {false, kImm8};
    case 0xe4: case 0xe5: case 0xe6: case 0xe7: return {false, kImm8};
    case 0xe8: case 0xe9: return {false, kRel32};
    case 0xeb: return {false, kImm8};
    case 0xf6: return {true, kGroup3_8};
    case 0xf7: return {true, kGroup3_Z};
    case 0xfe: case 0xff: return {true, kNone};
    default: return {false, kNone};
  }
}

// Two-byte map (0F xx).
constexpr Opcode two_byte(std::uint8_t op) {
  if (op >= 0x80 && op <= 0x8f) return {false, kRel32};
  if (op >= 0xc8 && op <= 0xcf) return {false, kNone};
  switch (op) {
    case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0a: case 0x0b:
    case 0x0c: case 0x0e:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
    case 0x77: case 0xa0: case 0xa1: case 0xa2: case 0xa8: case 0xa9: case 0xaa:
      return {false, kNone};
    case 0x0f:  // 3DNow!: the opcode byte follows the operands
    case 0x70: case 0x71: case 0x72: case 0x73:
    case 0xa4: case 0xac: case 0xba: case 0xc2: case 0xc4: case 0xc5: case 0xc6:
      return {true, kImm8};
    default:
      return {true, kNone};
  }
}

// Immediate of the VEX/EVEX-encoded maps 1-3.
constexpr Imm vex_imm(unsigned map, std::uint8_t op) {
  if (map == 3) return kImm8;
  if (map == 1) {
    switch (op) {
      case 0x70: case 0x71: case 0x72: case 0x73: case 0xc2: case 0xc4: case 0xc5: case 0xc6:
        return kImm8;
      default: return kNone;
    }
  }
  return kNone;
}

}  // namespace

std::optional<DecodedInstruction> decode_instruction(std::span<const std::uint8_t> code,
                                                     std::uint64_t address) {
  const std::size_t limit = code.size() < 15 ? code.size() : 15;
  std::size_t i = 0;
  auto have = [&](std::size_t n) { return i + n <= limit; };

  bool operand16 = false;
  bool address32 = false;
  std::uint8_t last_mandatory = 0;  // the last of 66/F2/F3, which selects some encodings
  bool rex_w = false;

  // Legacy prefixes; a REX counts only when the opcode follows it directly.
  for (;;) {
    if (!have(1)) return std::nullopt;
    std::uint8_t b = code[i];
    if (b == 0x66) {
      operand16 = true;
      last_mandatory = b;
    } else if (b == 0xf2 || b == 0xf3) {
      last_mandatory = b;
    } else if (b == 0x67) {
      address32 = true;
    } else if (b == 0xf0 || b == 0x2e || b == 0x36 || b == 0x3e || b == 0x26 || b == 0x64 ||
               b == 0x65) {
    } else if ((b & 0xf0) == 0x40) {
      if (have(2) && ((code[i + 1] & 0xf0) != 0x40) &&
          !(code[i + 1] == 0x66 || code[i + 1] == 0x67 || code[i + 1] == 0xf0 ||
            code[i + 1] == 0xf2 || code[i + 1] == 0xf3 || code[i + 1] == 0x2e ||
            code[i + 1] == 0x36 || code[i + 1] == 0x3e || code[i + 1] == 0x26 ||
            code[i + 1] == 0x64 || code[i + 1] == 0x65)) {
        rex_w = (b & 0x08) != 0;
        ++i;
        break;
      }
      // A REX followed by another prefix is ignored.
    } else {
      break;
    }
    ++i;
  }

  if (!have(1)) return std::nullopt;
  std::uint8_t op = code[i++];
  bool modrm = false;
  Imm imm = kNone;
  bool forced_register = false;  // ModRM whose mod field is ignored (mov to/from CR/DR)

  if (op == 0xc4 || op == 0xc5 || op == 0x62 ||
      (op == 0x8f && have(1) && (code[i] & 0x1f) >= 8)) {
    unsigned map = 1;
    if (op == 0xc5) {
      if (!have(1)) return std::nullopt;
      i += 1;
    } else if (op == 0xc4) {
      if (!have(2)) return std::nullopt;
      map = code[i] & 0x1f;
      i += 2;
    } else if (op == 0x62) {
      if (!have(3)) return std::nullopt;
      map = code[i] & 0x07;
      i += 3;
    } else {  // XOP
      if (!have(2)) return std::nullopt;
      map = code[i] & 0x1f;
      i += 2;
    }
    if (!have(1)) return std::nullopt;
    std::uint8_t vop = code[i++];
    modrm = true;
    if (op == 0x8f) {
      imm = map == 8 ? kImm8 : map == 10 ? kImmZ : kNone;
      if (map == 10) operand16 = false;  // XOP map A immediates are always 32-bit
    } else {
      imm = vex_imm(map, vop);
      if (op != 0x62 && map == 1 && vop == 0x77) modrm = false;  // vzeroupper, vzeroall
    }
  } else if (op == 0x0f) {
    if (!have(1)) return std::nullopt;
    std::uint8_t op2 = code[i++];
    if (op2 == 0x38) {
      if (!have(1)) return std::nullopt;
      ++i;
      modrm = true;
    } else if (op2 == 0x3a) {
      if (!have(1)) return std::nullopt;
      ++i;
      modrm = true;
      imm = kImm8;
    } else {
      Opcode o = two_byte(op2);
      modrm = o.modrm;
      imm = o.imm;
      if (op2 >= 0x20 && op2 <= 0x23) forced_register = true;
      if (op2 == 0x78 && (last_mandatory == 0x66 || last_mandatory == 0xf2)) {
        imm = kImm16;  // extrq / insertq with two byte immediates
      }
    }
  } else {
    Opcode o = one_byte(op);
    modrm = o.modrm;
    imm = o.imm;
  }

  std::optional<std::int32_t> rip_displacement;
  if (modrm) {
    if (!have(1)) return std::nullopt;
    std::uint8_t m = code[i++];
    unsigned mod = m >> 6;
    unsigned reg = (m >> 3) & 7;
    unsigned rm = m & 7;
    if (imm == kGroup3_8) imm = reg <= 1 ? kImm8 : kNone;
    if (imm == kGroup3_Z) imm = reg <= 1 ? kImmZ : kNone;
    if (!forced_register && mod != 3) {
      std::size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
      if (rm == 4) {
        if (!have(1)) return std::nullopt;
        std::uint8_t sib = code[i++];
        if (mod == 0 && (sib & 7) == 5) displacement = 4;
      } else if (mod == 0 && rm == 5) {
        displacement = 4;
        if (!have(4)) return std::nullopt;
        std::int32_t d;
        std::memcpy(&d, code.data() + i, 4);
        rip_displacement = d;
      }
      if (!have(displacement)) return std::nullopt;
      i += displacement;
    }
  } else if (imm == kGroup3_8 || imm == kGroup3_Z) {
    imm = kNone;
  }

  std::size_t imm_size = 0;
  switch (imm) {
    case kNone: case kGroup3_8: case kGroup3_Z: break;
    case kImm8: imm_size = 1; break;
    case kImm16: imm_size = 2; break;
    case kImmZ: imm_size = operand16 && !rex_w ? 2 : 4; break;
    case kImmV: imm_size = rex_w ? 8 : operand16 ? 2 : 4; break;
    case kRel32: imm_size = 4; break;
    case kEnter: imm_size = 3; break;
    case kMoffs: imm_size = address32 ? 4 : 8; break;
  }
  if (!have(imm_size)) return std::nullopt;
  i += imm_size;

  DecodedInstruction out;
  out.length = i;
  if (rip_displacement) {
    std::uint64_t target = address + i + static_cast<std::uint64_t>(
                                             static_cast<std::int64_t>(*rip_displacement));
    if (address32) target &= 0xffffffffu;
    out.rip_target = target;
  }
  return out;
}

}  // namespace korvalen::plugin::profile
