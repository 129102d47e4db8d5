// The shell on Win32 and WebView2: COM and the WebView2 environment started when the application
// is built; the windows of the configuration, each with its controller sized to the client area;
// the page served from memory under one origin of our own; navigation kept on the page; and the
// bridge, whose answers always reach the web view on the window's own thread.
#include <shlwapi.h>

#include <deque>
#include <filesystem>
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

std::string hresult_text(HRESULT result) {
  return platform::win32::error_text(static_cast<DWORD>(result));
}

// The answers of the page's calls on their way to the web view. Commands answer from any thread
// (the task runner's among them, even after the window has gone); only the window's thread
// hands them to the web view.
struct Outbox {
  std::mutex mutex;
  HWND window = nullptr;  // none once the window is gone: later answers are dropped
  std::deque<std::wstring> answers;

  void put(std::wstring answer) {
    std::lock_guard lock(mutex);
    if (window == nullptr) return;
    answers.push_back(std::move(answer));
    PostMessageW(window, kAnswersWaiting, 0, 0);
  }
  std::deque<std::wstring> take() {
    std::lock_guard lock(mutex);
    return std::exchange(answers, {});
  }
  void close() {
    std::lock_guard lock(mutex);
    window = nullptr;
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

// Runs the window's messages until `done` holds (a completion the engine calls back through
// them). A quit message on the way is put back for the main loop.
void pump_until(const bool& done) {
  MSG message;
  while (!done) {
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
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  // The event registrations, each removed before the web view goes.
  EventRegistrationToken resource_token{};
  EventRegistrationToken navigation_token{};
  EventRegistrationToken new_window_token{};
  EventRegistrationToken message_token{};
  bool resource_added = false, navigation_added = false, new_window_added = false,
       message_added = false;

  void fit_view() {
    if (!controller || hwnd == nullptr) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller->put_Bounds(client);
  }

  // Removes every registration, closes the controller and lets go of the web view's objects.
  void close_view() {
    outbox->close();
    if (view) {
      if (resource_added) view->remove_WebResourceRequested(resource_token);
      if (navigation_added) view->remove_NavigationStarting(navigation_token);
      if (new_window_added) view->remove_NewWindowRequested(new_window_token);
      if (message_added) view->remove_WebMessageReceived(message_token);
      resource_added = navigation_added = new_window_added = message_added = false;
      view.reset();
    }
    if (controller) {
      controller->Close();
      controller.reset();
    }
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  std::expected<void, std::string> attach(ICoreWebView2Controller* created);
};

}  // namespace webview2

struct Backend {
  Builder* builder = nullptr;
  webview2::CreateEnvironment create = nullptr;
  bool com_started = false;
  webview2::Com<ICoreWebView2Environment> environment;
  HICON icon = nullptr;
  std::vector<std::unique_ptr<webview2::Window>> windows;
  int open_windows = 0;
  bool shutting_down = false;

  static std::expected<std::unique_ptr<App>, std::string> build(Builder& builder, Context context,
                                                                webview2::CreateEnvironment create);
  std::expected<void, std::string> start_environment(const App& app);
  std::expected<void, std::string> open_window(App& app, const WindowConfig& config);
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
        PostQuitMessage(0);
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
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri)) || uri == nullptr) return S_OK;
  const std::string url = utf8(uri);
  CoTaskMemFree(uri);
  auto path = page_path(url);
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
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri)) || uri == nullptr) return args->put_Cancel(TRUE);
  const bool own = is_own_origin(utf8(uri));
  CoTaskMemFree(uri);
  // Links leave through the commands and the link opener, never in this window.
  if (!own) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT Window::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || source == nullptr) return S_OK;
  const bool own = is_own_origin(utf8(source));
  CoTaskMemFree(source);
  // Only the page itself reaches the commands; a document of any other origin gets nothing.
  if (!own) return S_OK;
  std::string message;
  LPWSTR text = nullptr;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text != nullptr) message = utf8(text);
  if (text != nullptr) CoTaskMemFree(text);
  std::string id = call_id(message);
  std::shared_ptr<Outbox> box = outbox;
  app->deliver(message, [box, id](std::string envelope) { box->put(with_id(id, envelope)); });
  return S_OK;
}

std::expected<void, std::string> Window::attach(ICoreWebView2Controller* created) {
  controller.share(created);
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view)
    return std::unexpected(std::string("the controller has no web view"));
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
#ifdef NDEBUG
    // As the Linux window: no developer tools in a release, the engine's own context menu.
    settings->put_AreDevToolsEnabled(FALSE);
#endif
  }
  const std::wstring filter = wide(std::string(kOrigin) + "/*");
  HRESULT added =
      view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(added))
    return std::unexpected(
        fmt::format("the page's origin cannot be served: {}", hresult_text(added)));

  auto* resources = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                            ICoreWebView2WebResourceRequestedEventArgs*>::
      make(IID_ICoreWebView2WebResourceRequestedEventHandler,
           [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
             return on_resource(args);
           });
  resource_added = SUCCEEDED(view->add_WebResourceRequested(resources, &resource_token));
  resources->Release();
  auto* navigations = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                              ICoreWebView2NavigationStartingEventArgs*>::
      make(IID_ICoreWebView2NavigationStartingEventHandler,
           [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
             return on_navigation(args);
           });
  navigation_added = SUCCEEDED(view->add_NavigationStarting(navigations, &navigation_token));
  navigations->Release();
  auto* new_windows = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2NewWindowRequestedEventArgs*>::
      make(IID_ICoreWebView2NewWindowRequestedEventHandler,
           [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
             // Handled without a window of ours: the page's window.open gets none.
             return args->put_Handled(TRUE);
           });
  new_window_added = SUCCEEDED(view->add_NewWindowRequested(new_windows, &new_window_token));
  new_windows->Release();
  auto* messages = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                           ICoreWebView2WebMessageReceivedEventArgs*>::
      make(IID_ICoreWebView2WebMessageReceivedEventHandler,
           [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
             return on_message(args);
           });
  message_added = SUCCEEDED(view->add_WebMessageReceived(messages, &message_token));
  messages->Release();
  if (!resource_added || !navigation_added || !new_window_added || !message_added)
    return std::unexpected(std::string("the web view's events cannot be registered"));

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
                                                       CreateEnvironment create) {
  return Backend::build(builder, std::move(context), create);
}

}  // namespace webview2

std::expected<std::unique_ptr<App>, std::string> Backend::build(
    Builder& builder, Context context, webview2::CreateEnvironment create) {
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->paths_ = builder.paths_;
  app->link_opener_ = builder.link_opener_;
  app->handler_ = std::move(builder.handler_);
  app->setup_ = std::move(builder.setup_);
  app->backend_ = std::make_unique<Backend>();
  Backend& backend = *app->backend_;
  backend.create = create;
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
  auto* handler = webview2::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    HRESULT, ICoreWebView2Environment*>::
      make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
           [completion](HRESULT result, ICoreWebView2Environment* created) {
             completion->finish(result, created);
             return S_OK;
           });
  HRESULT started = create(nullptr, data.c_str(), nullptr, handler);
  handler->Release();
  if (FAILED(started))
    return std::unexpected(
        fmt::format("the WebView2 runtime cannot be started: {}", webview2::hresult_text(started)));
  webview2::pump_until(completion->done);
  if (!completion->succeeded())
    return std::unexpected(fmt::format("the WebView2 runtime cannot be started: {}",
                                       webview2::hresult_text(completion->failure())));
  environment.share(completion->made.get());
  return {};
}

std::expected<void, std::string> Backend::open_window(App& app, const WindowConfig& config) {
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

  auto completion = std::make_shared<webview2::Completion<ICoreWebView2Controller>>();
  auto* handler = webview2::Handler<
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
      ICoreWebView2Controller*>::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      [completion](HRESULT result,
                                                   ICoreWebView2Controller* controller) {
                                        completion->finish(result, controller);
                                        return S_OK;
                                      });
  HRESULT started = environment->CreateCoreWebView2Controller(hwnd, handler);
  handler->Release();
  if (SUCCEEDED(started)) webview2::pump_until(completion->done);
  // The window may have been closed while the engine was at work.
  if (window.hwnd == nullptr) {
    if (completion->made) completion->made->Close();
    return {};
  }
  if (FAILED(started) || !completion->succeeded())
    return std::unexpected(
        fmt::format("the web view of window {} cannot be created: {}", config.label,
                    webview2::hresult_text(FAILED(started) ? started : completion->failure())));
  return window.attach(completion->made.get());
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
    if (auto opened = backend_->open_window(*this, window); !opened)
      fail_fast(fmt::format("Failed to setup app: {}", opened.error()));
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
