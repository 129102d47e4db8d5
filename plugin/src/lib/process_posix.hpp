// The host's Process, for tests and benchmarks: the "game executable" is a synthetic PE image
// placed in this process's memory, loaded modules and the Documents folder are configured, the
// monotonic clock is manual, and reads and writes are checked for real with process_vm_readv /
// process_vm_writev on the own pid, so a bad address fails instead of crashing, as on Windows.
#pragma once

#include <set>
#include <string>

#include "lib/process.hpp"

namespace korvalen::plugin {

class HostProcess : public Process {
 public:
  std::optional<std::uint64_t> main_base;  // load address of the synthetic image
  std::set<std::string> modules;           // file names, compared without letter case
  std::optional<std::filesystem::path> documents;
  std::chrono::steady_clock::time_point now{};

  std::optional<ExecutableImage> executable_image() override;
  std::optional<std::uint64_t> main_module_base() override { return main_base; }
  bool module_loaded(std::string_view file_name) override;
  bool read(std::uint64_t address, void* out, std::size_t size) override;
  bool write(std::uint64_t address, const void* data, std::size_t size) override;
  // Calls with the Windows x64 convention (ms_abi), up to six arguments.
  std::uint64_t call(std::uint64_t address, std::span<const std::uint64_t> args) override;
  std::optional<std::filesystem::path> documents_dir() override { return documents; }
  std::chrono::steady_clock::time_point monotonic_now() override { return now; }
};

}  // namespace korvalen::plugin
