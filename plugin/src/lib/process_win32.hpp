// The game process as the plugin sees it on Windows.
#pragma once

#include "lib/process.hpp"

namespace korvalen::plugin {

class Win32Process : public Process {
 public:
  std::optional<ExecutableImage> executable_image() override;
  std::optional<std::uint64_t> main_module_base() override;
  bool module_loaded(std::string_view file_name) override;
  bool read(std::uint64_t address, void* out, std::size_t size) override;
  bool write(std::uint64_t address, const void* data, std::size_t size) override;
  std::uint64_t call(std::uint64_t address, std::span<const std::uint64_t> args) override;
  std::optional<std::filesystem::path> documents_dir() override;
  std::chrono::steady_clock::time_point monotonic_now() override;
};

}  // namespace korvalen::plugin
