// The Windows Process: the main module from GetModuleHandleW, its PE headers read in memory,
// module lookup by name, ReadProcessMemory/WriteProcessMemory on the own process for checked
// access, the Documents known folder and the steady clock. One of the two files of the plugin
// that call the operating system directly.
#include "lib/process_win32.hpp"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <cstdio>
#include <cstdlib>

#include "profile/pe_image.hpp"

namespace korvalen::plugin {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::optional<std::uint64_t> Win32Process::main_module_base() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return std::nullopt;
  return reinterpret_cast<std::uint64_t>(module);
}

std::optional<ExecutableImage> Win32Process::executable_image() {
  auto base = main_module_base();
  if (!base) return std::nullopt;
  return profile::read_executable_image(*this, *base);
}

bool Win32Process::module_loaded(std::string_view file_name) {
  // GetModuleHandleW compares module names without letter case.
  return GetModuleHandleW(widen(file_name).c_str()) != nullptr;
}

bool Win32Process::read(std::uint64_t address, void* out, std::size_t size) {
  if (size == 0) return true;
  SIZE_T done = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), out, size,
                           &done) != 0 &&
         done == size;
}

bool Win32Process::write(std::uint64_t address, const void* data, std::size_t size) {
  if (size == 0) return true;
  SIZE_T done = 0;
  return WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<LPVOID>(address), data, size,
                            &done) != 0 &&
         done == size;
}

std::uint64_t Win32Process::call(std::uint64_t address, std::span<const std::uint64_t> a) {
  using U = std::uint64_t;
  auto at = [&](std::size_t i) { return i < a.size() ? a[i] : 0; };
  if (a.size() > 6) {
    std::fprintf(stderr, "korvalen: game call with more than six arguments\n");
    std::abort();
  }
  using F = U (*)(U, U, U, U, U, U);
  return reinterpret_cast<F>(address)(at(0), at(1), at(2), at(3), at(4), at(5));
}

std::optional<std::filesystem::path> Win32Process::documents_dir() {
  PWSTR path = nullptr;
  // The current value of the user's Documents ("Personal") folder, never created here.
  HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(result) && path != nullptr) out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

std::chrono::steady_clock::time_point Win32Process::monotonic_now() {
  return std::chrono::steady_clock::now();
}

}  // namespace korvalen::plugin
