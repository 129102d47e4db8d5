// What the sign-in listener makes of one browser connection: the request line it reads (bounded,
// with a receive time-out), whether that line is the tracker's valid callback for this attempt,
// and the exact answers it sends back.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback_listener.hpp"

namespace korvalen::auth {

// A request line longer than this is not a browser's callback: the connection is closed unanswered.
inline constexpr std::size_t kMaxRequestLine = 8192;

// The bytes up to and including the first line feed, or up to the peer's close; none when a read
// fails (time-out included), the line has no end within kMaxRequestLine, or it is not UTF-8.
std::optional<std::string> read_request_line(platform::LoopbackConnection& connection,
                                             std::chrono::milliseconds receive_timeout);

// The second word of the line (words split at Unicode white space), none when there is none.
std::optional<std::string_view> request_target(std::string_view line);

// The target is "/callback?..." and one of its pieces cut at every '?' and '&' is exactly
// "state={state}": same bytes, no decoding.
bool is_valid_callback(std::string_view line, std::string_view state);

// The page the browser shows after a valid callback (223 bytes of UTF-8).
extern const std::string_view kAnswerPage;

// The full HTTP answer for a valid (200 with the page) or any other request (404, empty).
std::string callback_answer(bool valid);

}  // namespace korvalen::auth
