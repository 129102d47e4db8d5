// The system's own handles as the public classes hold them, and the one owner that closes them.
// A POSIX descriptor is an int with -1 for none; a Windows handle is the system's HANDLE (a
// pointer, none being null; the file functions' INVALID_HANDLE_VALUE is taken as none too) and a
// socket is the system's SOCKET (an unsigned number, none being INVALID_SOCKET). The forms here
// need no system header, so the public headers can hold them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace korvalen::platform {

#ifdef _WIN32
using NativeHandle = void*;
using NativeSocket = std::uintptr_t;
#else
using NativeHandle = int;
using NativeSocket = int;
#endif

// What the owner needs of a kind of handle: its none value, which values are real handles, and
// how one is closed (false on failure, with the system's error for last_error_text).
struct HandleKind {
  using Value = NativeHandle;
#ifdef _WIN32
  static constexpr Value none = nullptr;
  static bool is_valid(Value value) {
    return value != nullptr && value != reinterpret_cast<Value>(std::intptr_t{-1});
  }
#else
  static constexpr Value none = -1;
  static bool is_valid(Value value) {
    return value >= 0;
  }
#endif
  static bool close(Value value) noexcept;
  static std::string last_error_text();
};

struct SocketKind {
  using Value = NativeSocket;
#ifdef _WIN32
  static constexpr Value none = ~std::uintptr_t{0};
#else
  static constexpr Value none = -1;
#endif
  static bool is_valid(Value value) {
    return value != none;
  }
  static bool close(Value value) noexcept;
  static std::string last_error_text();
};

// The one holder of a handle of `Kind`, closed when it is dropped or replaced. Not to be shared
// between threads: nothing guards the value, and a close on one thread while another still uses
// the handle would hand its number to the system's next open.
template <typename Kind>
class Owned {
 public:
  using Value = typename Kind::Value;

  Owned() = default;
  // Takes `value` over; a value that is no handle (a failed open) is held as none.
  explicit Owned(Value value) : value_(Kind::is_valid(value) ? value : Kind::none) {}
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  bool valid() const { return value_ != Kind::none; }
  Value get() const { return value_; }

  // Hands the handle to the caller, who closes it from now on.
  Value release() { return std::exchange(value_, Kind::none); }

  // Closes what was held (a failure goes unreported) and takes `value` over.
  void reset(Value value = Kind::none) {
    Value old = std::exchange(value_, Kind::is_valid(value) ? value : Kind::none);
    if (old != Kind::none) Kind::close(old);
  }

  // Closes the handle now, with the system's text when that fails; the holder is empty either
  // way, since a handle whose close failed is not to be closed again. Nothing held is no failure.
  std::expected<void, std::string> close() {
    Value old = release();
    if (old == Kind::none || Kind::close(old)) return {};
    return std::unexpected(Kind::last_error_text());
  }

 private:
  Value value_ = Kind::none;
};

using OwnedHandle = Owned<HandleKind>;
using OwnedSocket = Owned<SocketKind>;

}  // namespace korvalen::platform
