// The engine's side of the fake WebView2: the event arguments it hands the window, and the
// loader's entry.
#include "shell/webview2/tests/fake_webview2.hpp"

#include <cstring>
#include <utility>

namespace korvalen::shell::webview2::fake {
namespace {

// A text the window must free with CoTaskMemFree, as the engine hands them out.
LPWSTR co_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

struct Request : Counted<ICoreWebView2WebResourceRequestStub> {
  explicit Request(std::wstring uri)
      : Counted(IID_ICoreWebView2WebResourceRequest), uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_text(uri);
    return S_OK;
  }
  std::wstring uri;
};

struct ResourceArgs : Counted<ICoreWebView2WebResourceRequestedEventArgsStub> {
  explicit ResourceArgs(Request* request)
      : Counted(IID_ICoreWebView2WebResourceRequestedEventArgs), request(request) {}
  ~ResourceArgs() {
    if (response != nullptr) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
    if (given != nullptr) given->AddRef();
    if (response != nullptr) response->Release();
    response = given;
    return S_OK;
  }
  Request* request;
  ICoreWebView2WebResourceResponse* response = nullptr;
};

struct NavigationArgs : Counted<ICoreWebView2NavigationStartingEventArgsStub> {
  explicit NavigationArgs(std::wstring uri)
      : Counted(IID_ICoreWebView2NavigationStartingEventArgs), uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_text(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  std::wstring uri;
  BOOL cancel = FALSE;
};

struct NewWindowArgs : Counted<ICoreWebView2NewWindowRequestedEventArgsStub> {
  explicit NewWindowArgs(std::wstring uri)
      : Counted(IID_ICoreWebView2NewWindowRequestedEventArgs), uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_text(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  std::wstring uri;
  BOOL handled = FALSE;
};

struct DocumentArgs : Counted<ICoreWebView2ContentLoadingEventArgsStub> {
  DocumentArgs() : Counted(IID_ICoreWebView2ContentLoadingEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
};

struct FailureArgs : Counted<ICoreWebView2ProcessFailedEventArgsStub> {
  explicit FailureArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Counted(IID_ICoreWebView2ProcessFailedEventArgs), kind(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// Counts the window's code as running inside one of the engine's handlers while it lives.
struct InHandler {
  explicit InHandler(View& view) : view(view) { ++view.handlers_running; }
  ~InHandler() { --view.handlers_running; }
  View& view;
};

struct MessageArgs : Counted<ICoreWebView2WebMessageReceivedEventArgsStub> {
  MessageArgs(std::wstring source, std::wstring text)
      : Counted(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source(std::move(source)),
        text(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_text(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = co_text(text);
    return S_OK;
  }
  std::wstring source;
  std::wstring text;
};

void CALLBACK finish_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  Loader& given = loader();
  auto* done = std::exchange(given.pending, nullptr);
  if (done == nullptr) return;
  if (given.completion_failure != S_OK)
    done->Invoke(given.completion_failure, nullptr);
  else
    done->Invoke(S_OK, given.environment);
  done->Release();
}

}  // namespace

std::string Response::bytes() const {
  std::string out;
  if (stream == nullptr) return out;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
  return out;
}

Response* View::request(const std::wstring& uri) {
  Request request(uri);
  ResourceArgs args(&request);
  InHandler inside(*this);
  if (resources.handler != nullptr) resources.handler->Invoke(this, &args);
  auto* response = static_cast<Response*>(args.response);
  if (response != nullptr) response->AddRef();
  return response;
}

bool View::navigation_cancelled(const std::wstring& uri) {
  NavigationArgs args(uri);
  InHandler inside(*this);
  if (navigation.handler != nullptr) navigation.handler->Invoke(this, &args);
  return args.cancel != FALSE;
}

void View::load_document() {
  DocumentArgs args;
  InHandler inside(*this);
  if (documents.handler != nullptr) documents.handler->Invoke(this, &args);
}

bool View::new_window_handled(const std::wstring& uri) {
  NewWindowArgs args(uri);
  InHandler inside(*this);
  if (new_window.handler != nullptr) new_window.handler->Invoke(this, &args);
  return args.handled != FALSE;
}

void View::post(const std::wstring& source, const std::wstring& text) {
  MessageArgs args(source, text);
  InHandler inside(*this);
  if (messages.handler != nullptr) messages.handler->Invoke(this, &args);
}

void View::fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  FailureArgs args(kind);
  InHandler inside(*this);
  if (failures.handler != nullptr) failures.handler->Invoke(this, &args);
}

HRESULT STDMETHODCALLTYPE
Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                       LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
  auto* response = new Response();
  if (content != nullptr) content->AddRef();
  response->stream = content;
  response->status = status;
  response->reason = reason != nullptr ? reason : L"";
  response->headers = headers != nullptr ? headers : L"";
  *out = response;
  return S_OK;
}

void CALLBACK Environment::finish_controller(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  Environment* environment = loader().environment;
  auto* done = std::exchange(environment->pending_controller, nullptr);
  if (done == nullptr) return;
  if (environment->controller_failure != S_OK)
    done->Invoke(environment->controller_failure, nullptr);
  else
    done->Invoke(S_OK, &environment->controller);
  done->Release();
}

Loader& loader() {
  static Loader given;
  return given;
}

HRESULT STDAPICALLTYPE
create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Loader& given = loader();
  given.user_data_folders.push_back(user_data_folder != nullptr ? user_data_folder : L"");
  if (given.failure != S_OK) return given.failure;
  done->AddRef();
  if (given.pending != nullptr) given.pending->Release();
  given.pending = done;
  if (given.answers) SetTimer(nullptr, 0, 0, finish_environment);
  return S_OK;
}

}  // namespace korvalen::shell::webview2::fake
