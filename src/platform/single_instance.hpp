// The guard that keeps one client running per user: two clients would follow one job under two
// job identifiers and write one state file over the other. A later start finds the running
// client, asks it to show its window, and ends.
//
// Windows: a mutex named "Local\{name}" (the session's namespace), and the running client's
// window found by its class. POSIX: an exclusive lock on a file in the data folder, which the
// system drops when the holder ends however it ends (a killed client never blocks the next
// start), and a named pipe beside it on which a later start asks for the window.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen::platform {

// Held by the one running client for the life of its process.
class SingleInstance {
 public:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  // Releases the guard (the running client keeps it until its process ends).
  ~SingleInstance();

  // From now on `show` runs, on a thread of the guard, each time a later start asks for the
  // window (POSIX): beside the window's own thread, so what it touches must be safe to touch from
  // there. On Windows the later start brings the window up itself and this does nothing.
  void on_show_request(std::function<void()> show);

 private:
  std::unique_ptr<State> state_;
};

// Takes the guard `name` (Windows), or the one of the data folder `folder` (POSIX, where the
// folder is created when missing). Gives the guard when no other client holds it, none when one
// does, and the system's error when the guard cannot be taken at all.
std::expected<std::optional<SingleInstance>, std::string> claim_single_instance(
    std::string_view name, const std::filesystem::path& folder);

// Asks the running client to show its window: on Windows its window of class `window_class` is
// restored and brought to the front; on POSIX the request goes through the pipe in `folder`.
// False when no running client could be reached.
bool show_running_instance(const std::filesystem::path& folder, std::string_view window_class);

// Tells the player something that a later start could not do, in a way the player sees: a
// message box of the system on Windows (a windowed program's standard error is seen by nobody),
// standard error on POSIX, where the client started from a desktop has no window of its own yet.
void show_notice(std::string_view title, std::string_view text);

}  // namespace korvalen::platform
