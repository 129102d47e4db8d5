// Counting and recording around the host process.
#include "economy/testing/vm_process.hpp"

namespace korvalen::plugin::economy::test_support {

bool VmProcess::read(std::uint64_t address, void* out, std::size_t size) {
  ++reads;
  return HostProcess::read(address, out, size);
}

bool VmProcess::write(std::uint64_t address, const void* data, std::size_t size) {
  if (record_writes) writes.push_back({address, size});
  return HostProcess::write(address, data, size);
}

std::uint64_t VmProcess::call(std::uint64_t address, std::span<const std::uint64_t> args) {
  calls.push_back({address, {args.begin(), args.end()}});
  return on_call ? on_call(calls.back()) : 0;
}

}  // namespace korvalen::plugin::economy::test_support
