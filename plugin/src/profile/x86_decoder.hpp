// A small x86-64 decoder that finds one instruction's length and, when it has one, the address
// that its instruction-pointer-relative memory operand designates. That is all the signature
// search needs to turn a matched reference instruction into a position, and the plugin's
// Windows build can carry no outside disassembler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvalen::plugin::profile {

struct DecodedInstruction {
  std::size_t length = 0;
  // The absolute address of a [rip + disp32] (or [eip + disp32]) memory operand.
  std::optional<std::uint64_t> rip_target;
};

// Decodes the instruction at the start of `code`, loaded at `address`. None when the bytes run
// out or the instruction would exceed fifteen bytes. Bytes that no processor accepts are still
// given a length when their encoding shape is clear; callers only need well-formed code.
std::optional<DecodedInstruction> decode_instruction(std::span<const std::uint8_t> code,
                                                     std::uint64_t address);

}  // namespace korvalen::plugin::profile
