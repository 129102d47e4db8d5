// The completion and event handlers that WebView2 calls back: each one a small COM object of our
// own (IUnknown plus Invoke) around a function, since mingw-w64 has no WRL to make them.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace korvalen::shell::webview2 {

template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;

  // A new handler holding one reference, the caller's: hand it to the registering call, then
  // Release it.
  static Handler* make(const IID& iid, Body body) { return new Handler(iid, std::move(body)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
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
  Handler(const IID& iid, Body body) : iid_(iid), body_(std::move(body)) {}
  ~Handler() = default;

  const IID& iid_;
  Body body_;
  std::atomic<ULONG> references_{1};
};

// Holds one reference to a COM object and releases it when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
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

}  // namespace korvalen::shell::webview2
