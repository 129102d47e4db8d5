// Named shared memory as Windows file mappings. A read opens the mapping, maps a view of the
// first bytes, copies them and closes view and handle in the same call, so the client never keeps
// a mapping alive after the game closed it.
#include "platform/shared_memory.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "platform/shared_memory_name.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

// Local\NAME (or a bare NAME) -> Local\NAME, as the file-mapping functions take it.
std::expected<std::wstring, std::string> object_name(std::string_view name) {
  auto object = shared_memory_object(name);
  if (!object) return std::unexpected(object.error());
  return L"Local\\" + win32::wide(*object);
}

// The size the system keeps for a mapping, none when it does not tell. It may be finer than what
// a view shows, which is whole pages: the zeros past the creator's size must not pass for its
// bytes. (Wine keeps the size of memory backed by the paging file in whole pages only.)
std::optional<std::uint64_t> mapping_size(HANDLE mapping) {
  struct SectionBasicInformation {
    void* base;
    ULONG attributes;
    LARGE_INTEGER size;
  };
  using QuerySection = LONG(NTAPI*)(HANDLE, int, void*, SIZE_T, SIZE_T*);
  static const auto query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<QuerySection>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySection")));
  }();
  if (query == nullptr) return std::nullopt;
  SectionBasicInformation info{};
  if (query(mapping, 0 /* SectionBasicInformation */, &info, sizeof info, nullptr) != 0 ||
      info.size.QuadPart < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(info.size.QuadPart);
}

// Every page of the copy must be there to read. A creator may reserve its memory and commit
// pages as it fills them (SEC_RESERVE): a page only reserved faults when touched, and the copy
// would end the client. The view's pages come in regions of one state; each region that the
// copy reaches is looked at, and where the size is not told, the view's pages at least must hold
// the copy.
std::expected<void, std::string> view_readable(const std::uint8_t* view, std::size_t size) {
  const std::uint8_t* end = view + size;
  for (const std::uint8_t* at = view; at < end;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(at, &info, sizeof info) == 0 || info.AllocationBase == nullptr ||
        static_cast<const std::uint8_t*>(info.AllocationBase) != view)
      return std::unexpected(std::string("shared memory is smaller than the view"));
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
      return std::unexpected(std::string("shared memory is not committed"));
    at = static_cast<const std::uint8_t*>(info.BaseAddress) + info.RegionSize;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> copy_shared_memory(std::string_view name,
                                                    std::span<std::uint8_t> out) {
  auto object = object_name(name);
  if (!object) return std::unexpected(object.error());
  // SECTION_QUERY: the mapping's size is asked as well as its bytes. A creator that grants
  // readers no more than reading is still read, with the check of the view alone.
  HANDLE opened = OpenFileMappingW(FILE_MAP_READ | SECTION_QUERY, FALSE, object->c_str());
  if (opened == nullptr && GetLastError() == ERROR_ACCESS_DENIED)
    opened = OpenFileMappingW(FILE_MAP_READ, FALSE, object->c_str());
  win32::Handle mapping(opened);
  if (!mapping.valid()) return std::unexpected(win32::last_error_text());
  if (out.empty()) return {};
  if (auto size = mapping_size(mapping.get()); size && *size < out.size())
    return std::unexpected(std::string("shared memory is smaller than the view"));
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, out.size());
  if (view == nullptr) {
    DWORD code = GetLastError();
    // With read access granted, a refused view means it reaches past the end of the mapping.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_PARAMETER)
      return std::unexpected(std::string("shared memory is smaller than the view"));
    return std::unexpected(win32::error_text(code));
  }
  auto readable = view_readable(static_cast<const std::uint8_t*>(view), out.size());
  if (readable) std::memcpy(out.data(), view, out.size());
  UnmapViewOfFile(view);
  if (!readable) return std::unexpected(readable.error());
  return {};
}

std::expected<SharedMemory, std::string> SharedMemory::create(std::string_view name,
                                                              std::size_t size) {
  auto object = object_name(name);
  if (!object) return std::unexpected(object.error());
  auto wide_size = static_cast<std::uint64_t>(size);
  win32::Handle mapping(CreateFileMappingW(
      INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide_size >> 32),
      static_cast<DWORD>(wide_size & 0xffffffffu), object->c_str()));
  if (!mapping.valid()) return std::unexpected(win32::last_error_text());
  void* base = MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (base == nullptr) return std::unexpected(win32::last_error_text());
  // The name disappears with the last handle, not the last view: the handle is kept so readers
  // find the memory until this holder lets go, as the game plugin holds its own.
  return SharedMemory(static_cast<std::uint8_t*>(base), size, win32::utf8(*object),
                      std::move(mapping));
}

// The mapping ceases to exist once its last view and handle are gone.
void SharedMemory::release() {
  if (base_ == nullptr) return;
  UnmapViewOfFile(base_);
  handle_.reset();
  base_ = nullptr;
  size_ = 0;
}

}  // namespace korvalen::platform
