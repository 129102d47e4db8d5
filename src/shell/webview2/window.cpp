// The shell on Win32 and WebView2: COM and the WebView2 environment started when the application
// is built; the windows of the configuration, each with its controller sized to the client area;
// the page served from memory under one origin of our own; navigation kept on the page; the
// bridge, whose calls run outside the engine's handlers and whose answers reach the web view on
// the window's own thread, for the document that asked only; every wait for the engine bounded;
// and the engine's failed processes recovered from.
#include <shlwapi.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "platform/win32/local_app_data.hpp"
#include "platform/win32/text.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/webview2_shell.hpp"
#include "shell/webview2/webview2_start.hpp"

namespace korvalen::shell {

namespace webview2 {
namespace {

using platform::win32::utf8;
using platform::win32::wide;

// Posted to a window when answers wait in its outbox.
constexpr UINT kAnswersWaiting = WM_APP + 1;
// Posted to a window when calls of the page wait: they run once the engine's handler that
// received them has returned, since a command may start a program through the shell, and no
// modal call or nested message loop may run inside a WebView2 handler.
constexpr UINT kCallsWaiting = WM_APP + 2;
// Posted to a window whose engine's browser process is gone; its wParam is the engine's
// generation that failed.
constexpr UINT kEngineGone = WM_APP + 3;

std::string hresult_text(HRESULT result) {
  return platform::win32::error_text(static_cast<DWORD>(result));
}

// The answers of the page's calls on their way to the web view. Commands answer from any thread
// (the task runner's among them, even after the window has gone); only the window's thread
// hands them to the web view. Each answer goes to the document that asked: one that comes after
// the page has been left or loaded again (a dispatcher call still running) is dropped, since the
// new document's calls may carry the same ids.
struct Outbox {
  std::mutex mutex;
  HWND window = nullptr;       // none once the window is gone: later answers are dropped
  std::uint64_t document = 0;  // counts the documents that the web view has started
  std::deque<std::wstring> answers;

  std::uint64_t current() {
    std::lock_guard lock(mutex);
    return document;
  }
  void put(std::uint64_t asked_by, std::wstring answer) {
    std::lock_guard lock(mutex);
    if (window == nullptr || asked_by != document) return;
    answers.push_back(std::move(answer));
    PostMessageW(window, kAnswersWaiting, 0, 0);
  }
  // A new document: what the old one asked is answered to nobody.
  void renew() {
    std::lock_guard lock(mutex);
    ++document;
    answers.clear();
  }
  std::deque<std::wstring> take() {
    std::lock_guard lock(mutex);
    return std::exchange(answers, {});
  }
  // The web view goes (the window closes, or its engine is made anew): nothing asked of it is
  // answered any more.
  void close() {
    std::lock_guard lock(mutex);
    window = nullptr;
    ++document;
    answers.clear();
  }
};

// The id that the page gave its call, as JSON text; null when the message carries none.
std::string call_id(std::string_view message) {
  auto parsed = json::parse_strict(message);
  if (!parsed || !parsed->is_object()) return "null";
  auto id = parsed->find("id");
  if (id == parsed->end() || !id->is_number_unsigned()) return "null";
  return std::to_string(id->get<unsigned long long>());
}

// {"ok": ...} becomes {"id": N, "ok": ...}.
std::wstring with_id(const std::string& id, const std::string& envelope) {
  return wide(fmt::format("{{\"id\":{},{}", id, std::string_view(envelope).substr(1)));
}

bool is_own_origin(std::string_view url) {
  return page_path(url).has_value();
}

// A text of the engine's, read through `get`; none when it gives none.
template <typename Get>
std::optional<std::string> engine_text(Get get) {
  CoText text;
  if (FAILED(get(text.put())) || !text) return std::nullopt;
  return utf8(text.get());
}

// The alarms of this thread by timer: a thread timer's procedure is given nothing of its own.
thread_local std::map<UINT_PTR, std::function<void()>> alarms;

void CALLBACK ring_alarm(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto found = alarms.find(timer);
  if (found == alarms.end()) return;
  std::function<void()> ring = std::move(found->second);
  alarms.erase(found);
  ring();
}

std::function<void()> system_alarm(std::chrono::milliseconds bound, std::function<void()> ring) {
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(bound.count()), ring_alarm);
  // Without a timer the wait has no bound, as it had none before.
  if (timer == 0) return [] {};
  alarms[timer] = std::move(ring);
  return [timer] {
    KillTimer(nullptr, timer);
    alarms.erase(timer);
  };
}

// Runs the window's messages until `done` holds (a completion the engine calls back through
// them) or `expired` does. A quit message on the way is put back for the main loop.
void pump_until(const bool& done, const bool& expired) {
  MSG message;
  while (!done && !expired) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (got < 0) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// What a completion handler hands back: whether it was called, its result and its object.
template <typename T>
struct Completion {
  bool done = false;
  HRESULT result = E_FAIL;
  Com<T> made;
  void finish(HRESULT outcome, T* object) {
    result = outcome;
    if (SUCCEEDED(outcome)) made.share(object);
    done = true;
  }
  bool succeeded() const { return done && SUCCEEDED(result) && made; }
  // E_ABORT when the loop ended before the engine answered.
  HRESULT failure() const { return !done ? E_ABORT : FAILED(result) ? result : E_POINTER; }
};

// Why the engine gave nothing: its failure, or no answer within the bound.
template <typename T>
std::string engine_failure(const Completion<T>& completion, bool expired,
                           std::chrono::milliseconds bound) {
  if (!completion.done && expired)
    return fmt::format("no answer of the engine within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(bound).count());
  return hresult_text(completion.failure());
}

// The icon of a window from RGBA pixels (rows from the top).
HICON make_icon(const platform::RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i + 0] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i + 0];
    out[i + 3] = image.pixels[i + 3];
  }
  // The transparency is the colour bitmap's alpha; the mask only has to exist.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

// The outer size of a window whose client area is `width` by `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96),
            MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// One window of the configuration with its web view.
struct Window {
  App* app = nullptr;
  Backend* backend = nullptr;
  WindowConfig config;
  HWND hwnd = nullptr;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  // The event registrations, each removed before the web view goes.
  Registration<ICoreWebView2> resources, navigations, documents, new_windows, messages, failures;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  // The page's calls as received, with the document that made them, until the window's own
  // messages run them.
  struct Call {
    std::string message;
    std::uint64_t document = 0;
  };
  std::deque<Call> calls;

  void fit_view() {
    if (!controller || hwnd == nullptr) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller->put_Bounds(client);
  }

  // Removes every registration, closes the controller and lets go of the web view's objects.
  void close_view() {
    outbox->close();
    for (auto* registration :
         {&resources, &navigations, &documents, &new_windows, &messages, &failures})
      registration->reset();
    view.reset();
    if (controller) {
      controller->Close();
      controller.reset();
    }
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void run_next_call();
  std::expected<void, std::string> attach(ICoreWebView2Controller* created);
};

}  // namespace webview2

struct Backend {
  Builder* builder = nullptr;
  webview2::CreateEnvironment create = nullptr;
  webview2::Options options;
  bool com_started = false;
  webview2::Com<ICoreWebView2Environment> environment;
  // Counts the environments started: a browser process that is gone is reported by each of its
  // web views, and only the first report makes the engine anew.
  std::uint64_t engine_generation = 0;
  HICON icon = nullptr;
  std::vector<std::unique_ptr<webview2::Window>> windows;
  int open_windows = 0;
  bool shutting_down = false;
  int exit_code = 0;  // of the loop, once the last window has closed

  static std::expected<std::unique_ptr<App>, std::string> build(Builder& builder, Context context,
                                                                webview2::CreateEnvironment create,
                                                                webview2::Options options);
  // Runs the messages until `done` holds or the engine's bound has passed; true when done.
  bool wait_for_engine(const bool& done, bool& expired);
  std::expected<void, std::string> start_environment(const App& app);
  std::expected<webview2::Window*, std::string> open_window(App& app, const WindowConfig& config);
  std::expected<void, std::string> create_view(webview2::Window& window);
  void renew_engine(App& app, std::uint64_t failed);
  void tell_player(const App& app);
  void shut_down();
};

namespace webview2 {
namespace {

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<Window*>(create->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_GETMINMAXINFO: {
      if (window->config.min_width > 0 || window->config.min_height > 0) {
        SIZE least =
            outer_size(window->config.min_width, window->config.min_height, GetDpiForWindow(hwnd));
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = POINT{least.cx, least.cy};
      }
      return 0;
    }
    case WM_SIZE:
      window->fit_view();
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      window->fit_view();
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && window->controller)
        window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case kAnswersWaiting:
      for (const auto& answer : window->outbox->take()) {
        if (window->view) window->view->PostWebMessageAsString(answer.c_str());
      }
      return 0;
    case kCallsWaiting:
      window->run_next_call();
      return 0;
    case kEngineGone:
      window->backend->renew_engine(*window->app, static_cast<std::uint64_t>(wparam));
      return 0;
    case WM_CLOSE:
      // The web view goes before its parent window, as WebView2 asks.
      window->close_view();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      window->close_view();
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      window->hwnd = nullptr;
      // The last window closed ends the loop; a window destroyed as the shell goes ends none.
      if (--window->backend->open_windows == 0 && !window->backend->shutting_down)
        PostQuitMessage(window->backend->exit_code);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

bool register_window_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::optional<std::string> page_path(std::string_view url) {
  const std::string prefix = std::string(kOrigin) + "/";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size() - 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

HRESULT Window::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  auto url = engine_text([&](LPWSTR* out) { return request->get_Uri(out); });
  if (!url) return S_OK;
  auto path = page_path(*url);
  // The filter names the page's origin only; anything else is the engine's own business.
  if (!path) return S_OK;
  Com<ICoreWebView2WebResourceResponse> response;
  auto file = find_file(app->context().assets, *path);
  if (file) {
    // A stream of its own over a copy of the bytes, which the engine reads at its pace.
    Com<IStream> stream;
    *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                      static_cast<UINT>(file->bytes.size()));
    if (!stream) return E_OUTOFMEMORY;
    const std::wstring headers =
        wide(fmt::format("Content-Type: {}", content_type_for(file->path)));
    backend->environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                                    response.put());
  } else {
    backend->environment->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                                    L"Content-Type: text/plain", response.put());
  }
  if (response) args->put_Response(response.get());
  return S_OK;
}

HRESULT Window::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  auto url = engine_text([&](LPWSTR* out) { return args->get_Uri(out); });
  if (!url) return args->put_Cancel(TRUE);
  // Links leave through the commands and the link opener, never in this window.
  if (!is_own_origin(*url)) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  // The page is loaded again (a reload, or a renderer that is gone): the document that asked the
  // calls still running is leaving.
  outbox->renew();
  return S_OK;
}

HRESULT Window::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  auto source = engine_text([&](LPWSTR* out) { return args->get_Source(out); });
  // Only the page itself reaches the commands; a document of any other origin gets nothing.
  if (!source || !is_own_origin(*source)) return S_OK;
  auto message = engine_text([&](LPWSTR* out) { return args->TryGetWebMessageAsString(out); });
  calls.push_back(Call{message.value_or(std::string()), outbox->current()});
  PostMessageW(hwnd, kCallsWaiting, 0, 0);
  return S_OK;
}

void Window::run_next_call() {
  if (calls.empty()) return;
  Call call = std::move(calls.front());
  calls.pop_front();
  // One call per message, so that the window's other messages are not held up behind a burst.
  if (!calls.empty()) PostMessageW(hwnd, kCallsWaiting, 0, 0);
  std::string id = call_id(call.message);
  std::shared_ptr<Outbox> box = outbox;
  app->deliver(call.message, [box, id, document = call.document](std::string envelope) {
    box->put(document, with_id(id, envelope));
  });
}

HRESULT Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view has closed with its engine: it is made anew on a new environment, once this
      // handler has returned.
      PostMessageW(hwnd, kEngineGone, static_cast<WPARAM>(backend->engine_generation), 0);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // The page's renderer is gone or frozen, and the player would look at the engine's error
      // page or a window that no longer answers: the page is loaded again, in a new renderer.
      if (view) view->Reload();
      break;
    default:
      // A frame's, the GPU's or a helper's process: the engine starts another one itself.
      break;
  }
  return S_OK;
}

std::expected<void, std::string> Window::attach(ICoreWebView2Controller* created) {
  controller.share(created);
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view)
    return std::unexpected(std::string("the controller has no web view"));
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
#ifdef NDEBUG
    // A release has no developer tools, no context menu of the engine's and none of the
    // browser's keys: F5 or Ctrl+R would load the page again under calls still running, and
    // the menu offers the same and more that a client has no use for.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    Com<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(keys.put()))) &&
        keys)
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
#endif
  }
  const std::wstring filter = wide(std::string(kOrigin) + "/*");
  HRESULT added =
      view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(added))
    return std::unexpected(
        fmt::format("the page's origin cannot be served: {}", hresult_text(added)));

  ICoreWebView2* source = view.get();
  const HRESULT registered[] = {
      resources.listen(source, &ICoreWebView2::add_WebResourceRequested,
                       &ICoreWebView2::remove_WebResourceRequested,
                       [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                         return on_resource(args);
                       }),
      navigations.listen(source, &ICoreWebView2::add_NavigationStarting,
                         &ICoreWebView2::remove_NavigationStarting,
                         [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                           return on_navigation(args);
                         }),
      documents.listen(source, &ICoreWebView2::add_ContentLoading,
                       &ICoreWebView2::remove_ContentLoading,
                       [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                         // The new document replaces the old one from here on, whatever the
                         // old one asked after its navigation had started.
                         outbox->renew();
                         return S_OK;
                       }),
      new_windows.listen(source, &ICoreWebView2::add_NewWindowRequested,
                         &ICoreWebView2::remove_NewWindowRequested,
                         [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                           // Handled without a window of ours: the page's window.open gets none.
                           return args->put_Handled(TRUE);
                         }),
      messages.listen(source, &ICoreWebView2::add_WebMessageReceived,
                      &ICoreWebView2::remove_WebMessageReceived,
                      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                        return on_message(args);
                      }),
      failures.listen(source, &ICoreWebView2::add_ProcessFailed,
                      &ICoreWebView2::remove_ProcessFailed,
                      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                        return on_process_failed(args);
                      }),
  };
  for (HRESULT result : registered) {
    if (FAILED(result))
      return std::unexpected(
          fmt::format("the web view's events cannot be registered: {}", hresult_text(result)));
  }

  {
    std::lock_guard lock(outbox->mutex);
    outbox->window = hwnd;
  }
  fit_view();
  const std::wstring page = wide(fmt::format("{}/{}", kOrigin, config.page));
  HRESULT navigated = view->Navigate(page.c_str());
  if (FAILED(navigated))
    return std::unexpected(fmt::format("the page cannot be opened: {}", hresult_text(navigated)));
  return {};
}

std::expected<std::unique_ptr<App>, std::string> build(Builder& builder, Context context,
                                                       CreateEnvironment create, Options options) {
  return Backend::build(builder, std::move(context), create, std::move(options));
}

}  // namespace webview2

std::expected<std::unique_ptr<App>, std::string> Backend::build(Builder& builder, Context context,
                                                                webview2::CreateEnvironment create,
                                                                webview2::Options options) {
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->paths_ = builder.paths_;
  app->link_opener_ = builder.link_opener_;
  app->handler_ = std::move(builder.handler_);
  app->setup_ = std::move(builder.setup_);
  app->backend_ = std::make_unique<Backend>();
  Backend& backend = *app->backend_;
  backend.create = create;
  backend.options = std::move(options);
  if (!backend.options.alarm) backend.options.alarm = webview2::system_alarm;
  if (!backend.options.notice) {
    const std::string product =
        app->context_.windows.empty() ? std::string() : app->context_.windows.front().title;
    backend.options.notice = [product](const std::wstring& text) {
      webview2::show_notice(product, text);
    };
  }
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com))
    return std::unexpected(fmt::format("COM cannot start: {}", webview2::hresult_text(com)));
  backend.com_started = true;
  if (auto started = backend.start_environment(*app); !started) {
    const std::string product =
        app->context_.windows.empty() ? std::string() : app->context_.windows.front().title;
    builder.tell_user_ = [product] {
      webview2::show_notice(product, webview2::runtime_missing_notice(product));
    };
    return std::unexpected(started.error());
  }
  return app;
}

std::expected<void, std::string> Backend::start_environment(const App& app) {
  // The engine's caches stay on this machine (local, not roaming), in a folder of the
  // identifier's; the same folder each run keeps the page's local storage.
  auto local = platform::win32::local_app_data_dir();
  if (!local)
    return std::unexpected(
        fmt::format("the local application data folder is unknown: {}", local.error()));
  const std::filesystem::path data = *local / app.context().identity.identifier / "EBWebView";
  // Shared with the handler, which the engine may still hold after a failure.
  auto completion = std::make_shared<webview2::Completion<ICoreWebView2Environment>>();
  auto handler =
      webview2::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
          [completion](HRESULT result, ICoreWebView2Environment* created) {
            completion->finish(result, created);
            return S_OK;
          });
  HRESULT started = create(nullptr, data.c_str(), nullptr, handler.get());
  if (FAILED(started))
    return std::unexpected(
        fmt::format("the WebView2 runtime cannot be started: {}", webview2::hresult_text(started)));
  bool expired = false;
  wait_for_engine(completion->done, expired);
  if (!completion->succeeded())
    return std::unexpected(
        fmt::format("the WebView2 runtime cannot be started: {}",
                    webview2::engine_failure(*completion, expired, options.engine_bound)));
  environment.share(completion->made.get());
  return {};
}

bool Backend::wait_for_engine(const bool& done, bool& expired) {
  // The alarm may ring late, from a timer of the system: it holds its own flag.
  auto rang = std::make_shared<bool>(false);
  std::function<void()> stop = options.alarm(options.engine_bound, [rang] { *rang = true; });
  webview2::pump_until(done, *rang);
  stop();
  expired = *rang && !done;
  return done;
}

std::expected<webview2::Window*, std::string> Backend::open_window(App& app,
                                                                   const WindowConfig& config) {
  if (!webview2::register_window_class())
    return std::unexpected(fmt::format("the window class cannot be registered: {}",
                                       platform::win32::last_error_text()));
  auto owned = std::make_unique<webview2::Window>();
  webview2::Window& window = *owned;
  window.app = &app;
  window.backend = this;
  window.config = config;
  windows.push_back(std::move(owned));
  const std::wstring title = platform::win32::wide(config.title);
  // Where and how big Windows makes a new window, until its monitor's DPI is known.
  HWND hwnd = CreateWindowExW(webview2::kExStyle, webview2::kWindowClass, title.c_str(),
                              webview2::kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), &window);
  if (hwnd == nullptr)
    return std::unexpected(
        fmt::format("the window cannot be created: {}", platform::win32::last_error_text()));
  ++open_windows;
  const SIZE size = webview2::outer_size(config.width, config.height, GetDpiForWindow(hwnd));
  SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (icon == nullptr && app.context().default_window_icon_pixels)
    icon = webview2::make_icon(*app.context().default_window_icon_pixels);
  if (icon != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);
  return &window;
}

std::expected<void, std::string> Backend::create_view(webview2::Window& window) {
  auto completion = std::make_shared<webview2::Completion<ICoreWebView2Controller>>();
  auto handler = webview2::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
      [completion](HRESULT result, ICoreWebView2Controller* controller) {
        completion->finish(result, controller);
        return S_OK;
      });
  HRESULT started = environment->CreateCoreWebView2Controller(window.hwnd, handler.get());
  bool expired = false;
  if (SUCCEEDED(started)) wait_for_engine(completion->done, expired);
  // The window may have been closed while the engine was at work.
  if (window.hwnd == nullptr) {
    if (completion->made) completion->made->Close();
    return {};
  }
  if (FAILED(started) || !completion->succeeded())
    return std::unexpected(fmt::format(
        "the web view of window {} cannot be created: {}", window.config.label,
        FAILED(started) ? webview2::hresult_text(started)
                        : webview2::engine_failure(*completion, expired, options.engine_bound)));
  return window.attach(completion->made.get());
}

void Backend::renew_engine(App& app, std::uint64_t failed) {
  if (failed != engine_generation || shutting_down) return;
  // Before any wait: a report that comes while the engine is started again is of the old one.
  ++engine_generation;
  for (auto& window : windows) window->close_view();
  environment.reset();
  std::expected<void, std::string> renewed = start_environment(app);
  for (auto& window : windows) {
    if (!renewed) break;
    if (window->hwnd != nullptr) renewed = create_view(*window);
  }
  // Closed by the player while the engine was at work: nothing is left to tell.
  if (renewed || open_windows == 0) return;
  std::fprintf(stderr, "the web view cannot be made anew: %s\n", renewed.error().c_str());
  std::fflush(stderr);
  tell_player(app);
  exit_code = 1;
  for (auto& window : windows) {
    window->close_view();
    if (window->hwnd != nullptr) DestroyWindow(window->hwnd);
  }
}

// The same notice as for a runtime that is missing: its cure, installing the runtime again, is
// the same.
void Backend::tell_player(const App& app) {
  const std::string product =
      app.context().windows.empty() ? std::string() : app.context().windows.front().title;
  options.notice(webview2::runtime_missing_notice(product));
}

void Backend::shut_down() {
  shutting_down = true;
  for (auto& window : windows) {
    window->close_view();
    if (window->hwnd != nullptr) DestroyWindow(window->hwnd);
  }
  windows.clear();
  environment.reset();
  if (icon != nullptr) DestroyIcon(std::exchange(icon, nullptr));
  if (com_started) {
    CoUninitialize();
    com_started = false;
  }
}

App::~App() {
  if (backend_) backend_->shut_down();
}

int App::run() {
  for (const auto& window : context_.windows) {
    if (!window.create_at_start) continue;
    auto opened = backend_->open_window(*this, window);
    if (!opened) fail_fast(fmt::format("Failed to setup app: {}", opened.error()));
    if (auto made = backend_->create_view(**opened); !made) {
      // The engine failed the player, who is told so, rather than a window that stays blank.
      std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
      std::fflush(stderr);
      backend_->tell_player(*this);
      backend_->shut_down();
      return 1;
    }
  }
  if (setup_) {
    if (auto done = setup_(*this); !done)
      fail_fast(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                            done.error()));
  }
  if (backend_->open_windows == 0) return 0;
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got < 0) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace korvalen::shell
