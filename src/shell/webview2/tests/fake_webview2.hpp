// A fake WebView2 environment, controller and web view, written against the SDK's header: it
// records what the window asks of it (settings, filter, navigation, reloads, bounds, focus,
// answers, event registrations) and lets a test play the engine's events (a resource request, a
// navigation, a new document, a new window, a message of the page, a failed process) or an
// engine that never answers. Every object counts its references, so a test can check that the
// window gave back each one it took.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/webview2/tests/webview2_stubs.hpp"

namespace korvalen::shell::webview2::fake {

// IUnknown over a stub: QueryInterface answers IUnknown and the one interface; the object
// belongs to the test, which checks that the count is back to its own 1.
template <typename Base>
struct Counted : Base {
  explicit Counted(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 1;

 private:
  const IID& iid_;
};

// A response made by the window, read back by the test. Deleted with its last reference.
struct Response final : Counted<ICoreWebView2WebResourceResponseStub> {
  Response() : Counted(IID_ICoreWebView2WebResourceResponse) {}
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  ~Response() {
    if (stream != nullptr) stream->Release();
  }
  std::string bytes() const;  // everything the stream holds, read from its start

  IStream* stream = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
};

struct Settings : Counted<ICoreWebView2Settings3Stub> {
  Settings() : Counted(IID_ICoreWebView2Settings) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
        IsEqualIID(riid, IID_ICoreWebView2Settings3)) {
      *out = static_cast<ICoreWebView2Settings3*>(this);
      AddRef();
      return S_OK;
    }
    return Counted::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    dev_tools = enabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    context_menus = enabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) override {
    browser_keys = enabled;
    return S_OK;
  }
  BOOL dev_tools = TRUE;
  BOOL context_menus = TRUE;
  BOOL browser_keys = TRUE;
};

// One event's registration: the handler held while registered.
template <typename Handler>
struct Event {
  Handler* handler = nullptr;
  int added = 0;
  int removed = 0;
  HRESULT add(Handler* given, EventRegistrationToken* token) {
    if (handler != nullptr) return E_FAIL;  // the window registers each event once
    given->AddRef();
    handler = given;
    ++added;
    token->value = added;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    if (handler == nullptr || token.value != added) return E_INVALIDARG;
    handler->Release();
    handler = nullptr;
    ++removed;
    return S_OK;
  }
};

struct View : Counted<ICoreWebView2Stub> {
  View() : Counted(IID_ICoreWebView2) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings.AddRef();
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters.push_back({uri, context});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.push_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    answers.push_back(text);
    answer_threads.push_back(GetCurrentThreadId());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return resources.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return resources.remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    return navigation.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation.remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return new_window.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return new_window.remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return messages.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return messages.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return documents.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return documents.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return failures.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return failures.remove(token);
  }

  // The engine's side: a request of the page, a navigation, a new document, a new window, a
  // message, a failed process. Each returns what the window made of it.
  Response* request(const std::wstring& uri);  // the response set, or none (a new reference)
  bool navigation_cancelled(const std::wstring& uri);
  void load_document();
  bool new_window_handled(const std::wstring& uri);
  void post(const std::wstring& source, const std::wstring& text);
  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Whether the window's code runs inside one of the engine's handlers now.
  bool in_handler() const { return handlers_running > 0; }

  Settings settings;
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  std::vector<Filter> filters;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> answers;
  std::vector<DWORD> answer_threads;
  int reloads = 0;
  int handlers_running = 0;
  Event<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation;
  Event<ICoreWebView2ContentLoadingEventHandler> documents;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Event<ICoreWebView2ProcessFailedEventHandler> failures;
};

struct Controller : Counted<ICoreWebView2ControllerStub> {
  Controller() : Counted(IID_ICoreWebView2Controller) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view.AddRef();
    *out = &view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT given) override {
    bounds = given;
    ++bounds_set;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++focus_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closed;
    return S_OK;
  }
  View view;
  RECT bounds{};
  int bounds_set = 0;
  int focus_moves = 0;
  int closed = 0;
};

struct Environment : Counted<ICoreWebView2EnvironmentStub> {
  Environment() : Counted(IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    parents.push_back(parent);
    // As the engine does: the answer comes later, through the window's messages (or never).
    done->AddRef();
    if (pending_controller != nullptr) pending_controller->Release();
    pending_controller = done;
    if (answers) SetTimer(nullptr, 0, 0, &Environment::finish_controller);
    return S_OK;
  }
  ~Environment() {
    if (pending_controller != nullptr) pending_controller->Release();
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override;

  static void CALLBACK finish_controller(HWND, UINT, UINT_PTR timer, DWORD);

  Controller controller;
  std::vector<HWND> parents;
  bool answers = true;                // false: a controller is asked for and never comes
  HRESULT controller_failure = S_OK;  // what the completion is given instead of the controller
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending_controller = nullptr;
};

// The loader's entry over one fake environment: records its user data folder, then, like the
// loader, answers through the thread's messages. `failure` other than S_OK is returned at once
// (the loader's way when no runtime is installed); `completion_failure` is what the completion
// handler is given instead of the environment; without `answers` the completion never comes (a
// runtime that hangs).
struct Loader {
  Environment* environment = nullptr;
  HRESULT failure = S_OK;
  HRESULT completion_failure = S_OK;
  bool answers = true;
  std::vector<std::wstring> user_data_folders;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;
};
Loader& loader();
HRESULT STDAPICALLTYPE create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace korvalen::shell::webview2::fake
