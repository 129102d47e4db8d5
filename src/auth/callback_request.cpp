// The sign-in listener's handling of one connection.
#include "auth/callback_request.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvalen::auth {

const std::string_view kAnswerPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Korvalen Varozur</title>"
    "<body style=\"font-family:sans-serif;text-align:center;padding-top:20vh\">"
    "<h1>Client connecté</h1><p>Vous pouvez fermer cet onglet et revenir au client.</p>";

LineProgress add_to_request_line(std::string& line, std::string_view chunk, bool peer_closed) {
  bool ended = peer_closed;
  if (auto feed = chunk.find('\n'); feed != std::string_view::npos) {
    chunk = chunk.substr(0, feed + 1);
    ended = true;
  }
  if (chunk.size() > kMaxRequestLine - line.size()) return LineProgress::Refused;
  line.append(chunk);
  if (!ended) return line.size() < kMaxRequestLine ? LineProgress::More : LineProgress::Refused;
  return text::is_valid_utf8(line) ? LineProgress::Complete : LineProgress::Refused;
}

std::optional<std::string_view> request_target(std::string_view line) {
  int word = 0;
  std::size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos <= line.size()) {
    bool separator = true;
    std::size_t length = 1;
    if (pos < line.size()) {
      auto cp = text::code_point_at(line, pos);
      if (!cp) return std::nullopt;
      separator = text::is_white_space(cp->value);
      length = cp->length;
    }
    if (!separator && !in_word) {
      in_word = true;
      start = pos;
    } else if (separator && in_word) {
      in_word = false;
      if (++word == 2) return line.substr(start, pos - start);
    }
    pos += length;
  }
  return std::nullopt;
}

bool is_valid_callback(std::string_view line, std::string_view state) {
  auto target = request_target(line);
  if (!target || target->size() < 10 || !target->starts_with("/callback?")) return false;
  std::string wanted = fmt::format("state={}", state);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= target->size(); ++i) {
    if (i == target->size() || (*target)[i] == '?' || (*target)[i] == '&') {
      if (target->substr(start, i - start) == wanted) return true;
      start = i + 1;
    }
  }
  return false;
}

std::string callback_answer(bool valid) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      valid ? "200 OK" : "404 Not Found", valid ? kAnswerPage.size() : 0, valid ? kAnswerPage : "");
}

}  // namespace korvalen::auth
