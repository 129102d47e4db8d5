// The own-process memory access of the host test process.
#include "economy/testing/vm_process.hpp"

#include <sys/uio.h>
#include <unistd.h>

namespace korvalen::plugin::economy::testing {

bool VmProcess::read(std::uint64_t address, void* out, std::size_t size) {
  ++reads;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const bool ok = size == 0 || process_vm_readv(getpid(), &local, 1, &remote, 1, 0) ==
                                   static_cast<ssize_t>(size);
  if (!ok) ++failed_reads;
  return ok;
}

bool VmProcess::write(std::uint64_t address, const void* data, std::size_t size) {
  if (record_writes) writes.push_back({address, size});
  iovec local{const_cast<void*>(data), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return size == 0 ||
         process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::uint64_t VmProcess::call(std::uint64_t address, std::span<const std::uint64_t> args) {
  calls.push_back({address, {args.begin(), args.end()}});
  return on_call ? on_call(calls.back()) : 0;
}

}  // namespace korvalen::plugin::economy::testing
