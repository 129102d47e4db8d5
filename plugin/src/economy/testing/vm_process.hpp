// Test and benchmark stand-in for the game process: the host's checked reads and writes of this
// very process (process_vm_readv/process_vm_writev, the counterpart of ReadProcessMemory on the
// own process), counted, and game-function calls recorded and answered by the test instead of
// being made.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lib/process_posix.hpp"

namespace korvalen::plugin::economy::test_support {

struct RecordedCall {
  std::uint64_t address = 0;
  std::vector<std::uint64_t> args;
};

struct RecordedWrite {
  std::uint64_t address = 0;
  std::size_t size = 0;
};

class VmProcess : public HostProcess {
 public:
  using CallHandler = std::function<std::uint64_t(const RecordedCall&)>;

  bool read(std::uint64_t address, void* out, std::size_t size) override;
  bool write(std::uint64_t address, const void* data, std::size_t size) override;
  std::uint64_t call(std::uint64_t address, std::span<const std::uint64_t> args) override;

  std::size_t reads = 0;
  std::vector<RecordedWrite> writes;
  bool record_writes = true;
  std::vector<RecordedCall> calls;
  CallHandler on_call;  // none: every call gives 0
};

}  // namespace korvalen::plugin::economy::test_support
