// Test and benchmark stand-in for the game process: checked reads and writes of this very process
// through process_vm_readv/process_vm_writev (the host's counterpart of ReadProcessMemory on the
// own process), counted, and game-function calls recorded and answered by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lib/process.hpp"

namespace korvalen::plugin::economy::testing {

struct RecordedCall {
  std::uint64_t address = 0;
  std::vector<std::uint64_t> args;
};

struct RecordedWrite {
  std::uint64_t address = 0;
  std::size_t size = 0;
};

class VmProcess : public Process {
 public:
  using CallHandler = std::function<std::uint64_t(const RecordedCall&)>;

  std::optional<ExecutableImage> executable_image() override { return std::nullopt; }
  bool module_loaded(std::string_view) override { return false; }
  bool read(std::uint64_t address, void* out, std::size_t size) override;
  bool write(std::uint64_t address, const void* data, std::size_t size) override;
  std::uint64_t call(std::uint64_t address, std::span<const std::uint64_t> args) override;
  std::optional<std::filesystem::path> documents_dir() override { return std::nullopt; }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }

  std::size_t reads = 0;
  std::size_t failed_reads = 0;
  std::vector<RecordedWrite> writes;
  bool record_writes = true;
  std::vector<RecordedCall> calls;
  CallHandler on_call;  // none: every call gives 0
};

}  // namespace korvalen::plugin::economy::testing
