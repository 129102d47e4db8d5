// The single-instance guard on Windows: a mutex in the session's namespace, which the system
// releases with the process that holds it, the running client's window found by its class, and a
// later start's notice in a message box.
#include "platform/single_instance.hpp"

#include "platform/win32/text.hpp"

namespace korvalen::platform {

struct SingleInstance::State {
  win32::Handle mutex;
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_show_request(std::function<void()>) {}

std::expected<std::optional<SingleInstance>, std::string> claim_single_instance(
    std::string_view name, const std::filesystem::path&) {
  // Not inherited: an installer or browser started by the client must not keep the guard alive
  // after the client has ended.
  win32::Handle mutex(
      CreateMutexW(nullptr, FALSE, win32::wide("Local\\" + std::string(name)).c_str()));
  if (!mutex.valid()) return std::unexpected(win32::last_error_text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) return std::optional<SingleInstance>();
  auto state = std::make_unique<SingleInstance::State>();
  state->mutex = std::move(mutex);
  return std::optional<SingleInstance>(SingleInstance(std::move(state)));
}

bool show_running_instance(const std::filesystem::path&, std::string_view window_class) {
  HWND window = FindWindowW(win32::wide(window_class).c_str(), nullptr);
  if (window == nullptr) return false;
  // This start was begun by the player, so the system lets it hand the foreground on.
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
  return true;
}

void show_notice(std::string_view title, std::string_view text) {
  MessageBoxW(nullptr, win32::wide(text).c_str(), win32::wide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace korvalen::platform
