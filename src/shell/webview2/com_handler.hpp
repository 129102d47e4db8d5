// The COM pieces that the WebView2 window is built of, since mingw-w64 has no WRL to make them:
// an owner of one reference, an owner of a text the engine hands over, the completion and event
// handlers (each a small COM object of our own around a function, which knows its interface's
// arguments from the interface itself), and an event registration that removes itself.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <utility>

namespace korvalen::shell::webview2 {

// Holds one reference to a COM object and releases it when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }
  // Takes over the reference that `object` was made with.
  static Com adopt(T* object) {
    Com owner;
    owner.object_ = object;
    return owner;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Where a call that hands over a reference writes it.
  T** put() {
    reset();
    return &object_;
  }
  // Takes a new reference to `object`.
  void share(T* object) {
    if (object != nullptr) object->AddRef();
    reset();
    object_ = object;
  }
  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

 private:
  T* object_ = nullptr;
};

// A text that the engine hands over (a URI, a message), freed with CoTaskMemFree when it goes.
class CoText {
 public:
  CoText() = default;
  CoText(const CoText&) = delete;
  CoText& operator=(const CoText&) = delete;
  ~CoText() { reset(); }
  const wchar_t* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  // Where a call that hands over a text writes it.
  LPWSTR* put() {
    reset();
    return &text_;
  }
  void reset() { CoTaskMemFree(std::exchange(text_, nullptr)); }

 private:
  LPWSTR text_ = nullptr;
};

// The interface identifier of each handler interface that the window implements: the SDK's
// header names them IID_<interface>, which mingw-w64's __uuidof cannot find.
template <typename Interface>
const IID& interface_id();
#define KORVALEN_WEBVIEW2_HANDLER(Interface)    \
  template <>                                   \
  inline const IID& interface_id<Interface>() { \
    return IID_##Interface;                     \
  }
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2ContentLoadingEventHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler)
KORVALEN_WEBVIEW2_HANDLER(ICoreWebView2ProcessFailedEventHandler)
#undef KORVALEN_WEBVIEW2_HANDLER

// A handler of `Interface` around a function that takes the arguments of the interface's Invoke.
template <typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, typename Declaring, typename... Args>
class Handler<Interface, HRESULT (Declaring::*)(Args...)> final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;

  // A new handler, held by the owner returned: the registering call takes its own reference.
  static Com<Interface> make(Body body) {
    return Com<Interface>::adopt(new Handler(std::move(body)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, interface_id<Interface>())) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // No exception may leave through the engine's stack frames.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return body_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  explicit Handler(Body body) : body_(std::move(body)) {}
  ~Handler() = default;

  Body body_;
  std::atomic<ULONG> references_{1};
};

// One event registration on a `Source` (the web view), removed when its owner goes or is reset:
// the source keeps the handler, and with it the window's code, until then.
template <typename Source>
class Registration {
 public:
  using Remove = HRESULT (Source::*)(EventRegistrationToken);

  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }

  // Registers `body` for the event that `add` and `remove` name, in place of what this held.
  template <typename Interface>
  HRESULT listen(Source* source, HRESULT (Source::*add)(Interface*, EventRegistrationToken*),
                 Remove remove, typename Handler<Interface>::Body body) {
    reset();
    Com<Interface> handler = Handler<Interface>::make(std::move(body));
    EventRegistrationToken token{};
    HRESULT added = (source->*add)(handler.get(), &token);
    if (FAILED(added)) return added;
    source_.share(source);
    token_ = token;
    remove_ = remove;
    return S_OK;
  }
  explicit operator bool() const { return static_cast<bool>(source_); }
  void reset() {
    if (!source_) return;
    (source_.get()->*remove_)(token_);
    source_.reset();
  }

 private:
  Com<Source> source_;
  EventRegistrationToken token_{};
  Remove remove_ = nullptr;
};

}  // namespace korvalen::shell::webview2
