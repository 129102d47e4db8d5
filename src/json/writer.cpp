// JSON writing rules shared by events, the state file, request bodies and the status object.
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace korvalen::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Shortest round-trip digits and decimal exponent of the first digit, from to_chars' scientific
// form ("d.ddde+XX").
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

template <typename F>
Decimal shortest(F value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr - buffer);
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

template <typename F>
void write_float(std::string& out, F value, int min_plain, int max_plain) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  Decimal d = shortest(value);
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= min_plain && d.exponent <= max_plain) {
    if (d.exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-d.exponent - 1), '0');
      out += d.digits;
    } else if (d.exponent + 1 >= n) {
      out += d.digits;
      out.append(static_cast<size_t>(d.exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(d.digits, 0, static_cast<size_t>(d.exponent + 1));
      out.push_back('.');
      out.append(d.digits, static_cast<size_t>(d.exponent + 1));
    }
    return;
  }
  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(d.exponent));
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Plain notation for a first digit's power of ten from -6 to 12 (32-bit) and -5 to 15 (64-bit),
// the forms the tracker server and earlier state files already read.
void write_f32(std::string& out, float value) {
  write_float(out, value, -6, 12);
}
void write_f64(std::string& out, double value) {
  write_float(out, value, -5, 15);
}

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view name) {
  separate();
  write_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}
Writer& Writer::string(std::string_view text) {
  separate();
  write_string(out_, text);
  return *this;
}
Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}
Writer& Writer::i64(std::int64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}
Writer& Writer::u64(std::uint64_t value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}
Writer& Writer::f32(float value) {
  separate();
  write_f32(out_, value);
  return *this;
}
Writer& Writer::f64(double value) {
  separate();
  write_f64(out_, value);
  return *this;
}
Writer& Writer::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}

}  // namespace korvalen::json
