// The window shell: given a configuration, a command handler and a set-up hook, it opens the
// configured windows, serves the compiled-in page into them, carries the page's command calls to
// the handler and runs the event loop. It knows nothing of what the page or the handler do.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/system.hpp"
#include "platform/window_icon.hpp"
#include "shell/embedded_file.hpp"
#include "shell/reply.hpp"
#include "shell/task_runner.hpp"

namespace korvalen::shell {

struct Identity {
  std::string version;     // the running client's, for the update facility
  std::string identifier;  // names the per-user data folder
};

struct WindowConfig {
  std::string label;
  std::string page;  // a path among the assets, without the leading slash
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool create_at_start = true;
};

// Everything the shell is configured with, built once at start.
struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  // Settings of the shell's facilities, by facility then key (the updater's public key, say).
  std::map<std::string, std::map<std::string, std::string>> plugins;
  std::span<const unsigned char> default_window_icon;  // PNG bytes; empty: no icon of our own
  // The same icon as the program's own icon resource, in pixels, where the program carries one
  // (Windows); a toolkit that has it uses it in place of the PNG.
  std::optional<platform::RgbaImage> default_window_icon_pixels;
  std::span<const EmbeddedFile> assets;
  // Writes each command call with its time since `started` to standard error (for tests and
  // start-up measurements), and on Linux each context menu of a release's window, with its size.
  bool trace_commands = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The window toolkit's own state. Each toolkit folder (gtk/ on Linux, webview2/ on Windows,
// windowless/ where no window is wanted) defines it with `Builder::build`, `App::run` and `~App`;
// a program links exactly one of them.
struct Backend;

class App;
using InvokeHandler = std::function<bool(App& app, Invoke& call)>;
using SetupHook = std::function<std::expected<void, std::string>(App& app)>;

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }

  // The per-user data folder: the roaming application data folder joined with the identifier.
  // Its error is "unknown path" when the system cannot say where that folder is.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;

  // Opens an address in the default browser through the registered link opener.
  std::expected<void, std::string> open_url(const std::string& url);

  TaskRunner& tasks() { return tasks_; }

  // The store of managed state: one shared value per type, handed to every command.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    managed_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    auto found = managed_.find(std::type_index(typeid(T)));
    if (found == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // Creates the windows marked for the start, calls the set-up hook once, then runs the event
  // loop until the last window has closed. Returns the loop's exit code. A window that cannot be
  // created or a failed hook ends the process at once with "Failed to setup app: ...".
  int run();

  // What the shell does before the process ends, after its loop or outside it (an update's
  // install ends the client from a background thread): it writes out what the standard streams
  // still hold, such as the command trace. Safe from any thread, since it touches no window;
  // the windows and the web view's processes end with this process.
  void exit_cleanup();

  // One message of the page's bridge; `sink` carries the answer's text back to the page.
  void deliver(std::string_view message, Reply::Sink sink);

  // Shows the open windows and brings them to the front, as when a later start of the program
  // asks for them. Safe from any thread: the toolkit does it on its own thread. Does nothing
  // where the toolkit gave no way to do it.
  void present();

 private:
  friend class Builder;
  friend struct Backend;
  App() = default;

  Context context_;
  platform::System* paths_ = nullptr;
  platform::System* link_opener_ = nullptr;
  InvokeHandler handler_;
  SetupHook setup_;
  TaskRunner tasks_;
  std::function<void()> present_;  // set by the toolkit's build, when it can present windows
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::unique_ptr<Backend> backend_;
};

class Builder {
 public:
  // Every setting at its default; paths are resolved through the system's own services.
  Builder();
  Builder& link_opener(platform::System& system);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Starts the window toolkit and the web view runtime; fails when they cannot start (no
  // display, say).
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

  // Ends the process after `build` failed: `text` goes to standard error, as every fatal stop
  // writes it. When the toolkit found the cause to be something missing on this machine that
  // the user can remedy (the web view runtime), it tells the user first, in a way the user sees
  // (a windowed program's standard error is seen by nobody), and the process ends with code 1;
  // otherwise it ends abnormally, as fail_fast.
  [[noreturn]] void fail(const std::string& text);

 private:
  friend struct Backend;
  // Set by a toolkit's `build` that failed for a reason the user can act on.
  std::function<void()> tell_user_;
  platform::System* paths_;
  platform::System* link_opener_ = nullptr;
  InvokeHandler handler_;
  SetupHook setup_;
};

// The shell's own fatal stop: the text on standard error, then an abnormal end.
[[noreturn]] void fail_fast(const std::string& text);

}  // namespace korvalen::shell
