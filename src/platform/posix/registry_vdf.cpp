// A small KeyValues reader, enough to walk registry.vdf.
#include "platform/posix/registry_vdf.hpp"

#include <cctype>
#include <vector>

namespace korvalen::platform {
namespace {

struct Token {
  enum Kind { Text, Open, Close, End } kind;
  std::string text;
};

class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}
  Token next() {
    for (;;) {
      while (pos_ < in_.size() && std::isspace(static_cast<unsigned char>(in_[pos_]))) ++pos_;
      if (pos_ + 1 < in_.size() && in_[pos_] == '/' && in_[pos_ + 1] == '/') {
        while (pos_ < in_.size() && in_[pos_] != '\n') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= in_.size()) return {Token::End, {}};
    char c = in_[pos_];
    if (c == '{') return ++pos_, Token{Token::Open, {}};
    if (c == '}') return ++pos_, Token{Token::Close, {}};
    std::string text;
    if (c == '"') {
      ++pos_;
      while (pos_ < in_.size() && in_[pos_] != '"') {
        if (in_[pos_] == '\\' && pos_ + 1 < in_.size()) {
          char e = in_[++pos_];
          text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
          text.push_back(in_[pos_]);
        }
        ++pos_;
      }
      ++pos_;
    } else {
      while (pos_ < in_.size() && !std::isspace(static_cast<unsigned char>(in_[pos_])) &&
             in_[pos_] != '{' && in_[pos_] != '}' && in_[pos_] != '"')
        text.push_back(in_[pos_++]);
    }
    return {Token::Text, text};
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> registry_vdf_value(std::string_view vdf, std::string_view key,
                                              std::string_view value) {
  std::vector<std::string> wanted = {"Registry", "HKCU"};
  std::string part;
  for (char c : key) {
    if (c == '\\') {
      if (!part.empty()) wanted.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) wanted.push_back(part);

  // Walk the tree keeping the path of open sections; a section is entered only while the path so
  // far matches the wanted key.
  Lexer lexer(vdf);
  std::vector<std::string> path;
  std::size_t matched = 0;  // how many leading entries of `path` match `wanted`
  for (;;) {
    Token name = lexer.next();
    if (name.kind == Token::End) return std::nullopt;
    if (name.kind == Token::Close) {
      if (path.empty()) return std::nullopt;
      if (matched == path.size()) --matched;
      path.pop_back();
      continue;
    }
    if (name.kind != Token::Text) return std::nullopt;
    Token next = lexer.next();
    if (next.kind == Token::Open) {
      bool ok = matched == path.size() && path.size() < wanted.size() &&
                same_name(name.text, wanted[path.size()]);
      path.push_back(name.text);
      if (ok) ++matched;
    } else if (next.kind == Token::Text) {
      if (matched == path.size() && path.size() == wanted.size() && same_name(name.text, value))
        return next.text;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace korvalen::platform
