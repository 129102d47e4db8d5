// What the sign-in listener makes of one browser connection: the request line it takes in
// (bounded in length), whether that line is the tracker's valid callback for this attempt, and
// the exact answers it sends back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen::auth {

// A request line longer than this is not a browser's callback: the connection is closed unanswered.
inline constexpr std::size_t kMaxRequestLine = 8192;

// Where one connection's request line stands after the bytes that arrived so far.
enum class LineProgress { More, Complete, Refused };

// Adds `chunk`, bytes that just arrived, to `line`: the line is complete with its first line
// feed (what follows is dropped) or when the peer has closed its side (`peer_closed`, judged on
// what arrived); refused when it has no end within kMaxRequestLine or is not UTF-8. The time the
// read may take is the caller's to bound.
LineProgress add_to_request_line(std::string& line, std::string_view chunk, bool peer_closed);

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
