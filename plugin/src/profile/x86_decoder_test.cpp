// The decoder against Zydis, over every instruction of this machine's system libraries, plus the
// encodings whose shape the signature search depends on.
#include "profile/x86_decoder.hpp"

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include "testing/elf_text.hpp"

namespace korvalen::plugin::profile {
namespace {

// Gives Zydis's answer for the target: the absolute address of the first memory operand based on
// RIP or EIP that Zydis can resolve, or none. "No such operand" then compares equal to the
// decoder's empty rip_target.
std::optional<std::uint64_t> zydis_rip_target(const ZydisDecodedInstruction& instruction,
                                              const ZydisDecodedOperand* operands,
                                              std::uint64_t address) {
  for (ZyanU8 i = 0; i < instruction.operand_count; ++i) {
    const auto& op = operands[i];
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) continue;
    if (op.mem.base != ZYDIS_REGISTER_RIP && op.mem.base != ZYDIS_REGISTER_EIP) continue;
    ZyanU64 target = 0;
    if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &target))) return target;
  }
  return std::nullopt;
}

// Sweeps each library's .text from its start. Zydis sets the pace, every instruction it accepts is
// decoded by both, and the length and the rip-relative target must both agree.
TEST(X86Decoder, AgreesWithZydisOnSystemLibraries) {
#if !KORVALEN_X86_64_HOST
  GTEST_SKIP() << "skipped: the host is not x86-64, so its system libraries hold no x86-64 code to "
                  "compare with Zydis";
#endif
  ZydisDecoder decoder;
  ASSERT_TRUE(
      ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)));
  auto libraries = test_support::system_code_libraries();
  ASSERT_FALSE(libraries.empty());
  for (const auto& library : libraries) {
    auto text = test_support::read_elf_text(library);
    ASSERT_TRUE(text) << library;
    std::size_t checked = 0, relative = 0, mismatches = 0;
    std::size_t at = 0;
    // The bytes left from `at` to the section end are passed on each step, so neither decoder can
    // read past the section.
    while (at < text->bytes.size()) {
      std::span<const std::uint8_t> code(text->bytes.data() + at, text->bytes.size() - at);
      std::uint64_t address = text->address + at;
      ZydisDecodedInstruction instruction;
      ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
      if (!ZYAN_SUCCESS(
              ZydisDecoderDecodeFull(&decoder, code.data(), code.size(), &instruction, operands))) {
        // A byte Zydis rejects is stepped over, not compared. The decoder is judged only on code
        // Zydis accepts.
        ++at;
        continue;
      }
      ++checked;
      auto expected_target = zydis_rip_target(instruction, operands, address);
      if (expected_target) ++relative;
      auto mine = decode_instruction(code, address);
      bool same = mine && mine->length == instruction.length && mine->rip_target == expected_target;
      // Every difference is counted, but only the first 20 are printed. The log stays short while
      // EXPECT_EQ still sees the full total.
      if (!same && ++mismatches <= 20) {
        std::string bytes;
        for (std::size_t k = 0; k < instruction.length; ++k) {
          char b[4];
          std::snprintf(b, sizeof b, "%02x ", code[k]);
          bytes += b;
        }
        ADD_FAILURE() << library << " +" << std::hex << at << ": " << bytes << " zydis length "
                      << std::dec << int(instruction.length) << ", mine "
                      << (mine ? int(mine->length) : -1) << "; target "
                      << (expected_target ? *expected_target : 0) << " vs "
                      << (mine && mine->rip_target ? *mine->rip_target : 0);
      }
      // Advances by Zydis's length, not the decoder's, so one wrong length cannot knock the rest
      // of the sweep out of step.
      at += instruction.length;
    }
    std::printf("%s: %zu instructions, %zu rip-relative\n", library.c_str(), checked, relative);
    EXPECT_EQ(mismatches, 0u) << library;
    // These lower bounds catch a sweep that is empty or trivial, for example a .text read that
    // yields almost no instructions.
    EXPECT_GT(checked, 10000u) << library;
    EXPECT_GT(relative, 1000u) << library;
  }
}

// Each expected target is 0x1000 plus the whole length plus the disp32. The first case gives
// 0x1000+7+0x10 = 0x1017, and 0xfffffff0 gives 0x1000+7-0x10 = 0xff7. Immediates count toward the
// end, so imm16 gives 0x1000+9+0 = 0x1009.
TEST(X86Decoder, ShapesTheSearchReliesOn) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t length;
    std::optional<std::uint64_t> target;  // from address 0x1000
  };
  const std::vector<Case> cases = {
      {{0x48, 0x8d, 0x05, 0x10, 0, 0, 0}, 7, 0x1017},                  // lea rax, [rip+0x10]
      {{0x4c, 0x8b, 0x35, 0xf0, 0xff, 0xff, 0xff}, 7, 0xff7},          // negative disp
      {{0x67, 0x48, 0x8d, 0x05, 0, 0, 0, 0x80}, 8, 0x80001008},        // [eip+...], 32 bits
      {{0x48, 0x8d, 0x04, 0x25, 0, 0x10, 0, 0}, 8, std::nullopt},      // absolute via SIB
      {{0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, std::nullopt},        // mov rax, imm64
      {{0x66, 0xc7, 0x05, 0, 0, 0, 0, 1, 2}, 9, 0x1009},               // mov word [rip], imm16
      {{0xc7, 0x05, 0, 0, 0, 0, 1, 2, 3, 4}, 10, 0x100a},              // imm32 after disp
      {{0x0f, 0x20, 0x05}, 3, std::nullopt},                           // mov rbp, cr0: no disp
      {{0xf6, 0x05, 0, 0, 0, 0, 1}, 7, 0x1007},                        // test byte [rip], 1
      {{0xf7, 0x15, 0, 0, 0, 0}, 6, 0x1006},                           // not dword [rip]
      {{0xc5, 0xfa, 0x10, 0x05, 0, 0, 0, 0}, 8, 0x1008},               // vmovss xmm0, [rip]
      {{0x62, 0xf1, 0x7c, 0x48, 0x10, 0x05, 0, 0, 0, 0}, 10, 0x100a},  // vmovups zmm0, [rip]
  };
  for (const auto& c : cases) {
    auto d = decode_instruction(c.bytes, 0x1000);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->length, c.length) << int(c.bytes[0]);
    EXPECT_EQ(d->rip_target, c.target) << int(c.bytes[0]);
  }
  // Two displacement bytes are missing, so the bytes run out and the result must be none.
  const std::vector<std::uint8_t> cut = {0x48, 0x8d, 0x05, 0, 0};
  EXPECT_FALSE(decode_instruction(cut, 0));
  // With the 0x66 prefix the immediate is 16 bits, so 14 prefixes + 0x05 + 2 bytes make 17 bytes,
  // beyond the fifteen-byte limit.
  std::vector<std::uint8_t> too_long(14, 0x66);
  too_long.insert(too_long.end(), {0x05, 0, 0});
  EXPECT_FALSE(decode_instruction(too_long, 0));
}

}  // namespace
}  // namespace korvalen::plugin::profile
