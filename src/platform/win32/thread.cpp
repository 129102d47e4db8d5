// Windows threads with an explicit stack reservation and a name, joined before returning.
#include "platform/thread.hpp"

#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

// Thread names exist from Windows 10 on; looked up at run time so that the program still starts
// where the function is missing.
void name_this_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), win32::wide(name.substr(0, 15)).c_str());
}

DWORD WINAPI thread_entry(void* raw) {
  auto* start = static_cast<Start*>(raw);
  name_this_thread(start->name);
  start->body();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_sized_thread(const std::string& name,
                                                     std::size_t stack_bytes,
                                                     std::function<void()> body) {
  Start start{name, std::move(body)};
  // The size is a reservation: the pages are committed only as the stack grows into them.
  win32::Handle thread(CreateThread(nullptr, stack_bytes, thread_entry, &start,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return std::unexpected(win32::last_error_text());
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace korvalen::platform
