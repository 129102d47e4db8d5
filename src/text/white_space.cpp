// Unicode white space over UTF-8 text; see white_space.hpp.
#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace korvalen::text {

std::size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  auto cp = code_point_at(text, 0);
  return cp && is_white_space(cp->value) ? cp->length : 0;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    if (std::size_t w = white_space_length(text.substr(i))) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += w;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

std::string_view trim_white_space_start(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t w = lead < 0x80 ? (is_white_space(lead) ? 1 : 0) : white_space_length(text);
    if (w == 0) return text;
    text.remove_prefix(w);
  }
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  while (!text.empty()) {
    // A character of more than one byte ends in a continuation byte, so an ASCII last byte is
    // either ASCII white space or the end of the trimming.
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      text.remove_suffix(1);
      continue;
    }
    // The other white-space characters are two or three bytes long.
    std::size_t len = 2;
    while (len <= 3 &&
           !(len <= text.size() && white_space_length(text.substr(text.size() - len)) == len))
      ++len;
    if (len > 3) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace korvalen::text
