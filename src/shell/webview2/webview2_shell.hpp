// The shell on Win32 and WebView2: what the window code offers beside `Builder::build`, for the
// program's entry and for the tests that drive the window through a fake WebView2 environment.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace korvalen::shell::webview2 {

// The class of the client's window: another instance of the client finds the running one by it.
inline constexpr const wchar_t* kWindowClass = L"KorvalenVarozurWindow";

// The page's one origin, always the same so that its local storage lasts from run to run. A
// host name under .localhost keeps the page a secure context without any network name.
inline constexpr std::string_view kOrigin = "https://korvalen.localhost";

// The loader's entry that creates a WebView2 environment
// (CreateCoreWebView2EnvironmentWithOptions), or a test's fake of it.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// Loads WebView2Loader.dll from the program's own folder only (never the search path) and finds
// its entry. The module stays loaded for the life of the process.
std::expected<CreateEnvironment, std::string> load_loader();

// Starts a bound on one wait for the engine: `ring` is called on this thread, from its messages,
// once `bound` has passed, unless the function returned has been called first.
using Alarm = std::function<std::function<void()>(std::chrono::milliseconds bound,
                                                  std::function<void()> ring)>;

// How the window waits for the engine and tells the player that it cannot run. Left empty, the
// alarm is a timer of the system and the notice a message box; a test gives its own.
struct Options {
  // Each wait for an answer of the engine (the environment, a web view): a runtime that is half
  // updated or broken may never answer, and the player would be left without any window.
  std::chrono::milliseconds engine_bound = std::chrono::seconds(30);
  Alarm alarm;
  std::function<void(const std::wstring& text)> notice;
};

// Builds the application over `create` (Builder::build passes the loader's entry): starts COM on
// this thread and the WebView2 environment, whose user data folder is `EBWebView` in the local
// application data folder joined with the identifier.
std::expected<std::unique_ptr<App>, std::string> build(Builder& builder, Context context,
                                                       CreateEnvironment create,
                                                       Options options = {});

// The path of one of the page's requests (from the slash after the host, without query or
// fragment), none when the address is not of the page's origin.
std::optional<std::string> page_path(std::string_view url);

}  // namespace korvalen::shell::webview2
