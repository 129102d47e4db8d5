// The one JSON writer of the client: compact text, keys in the order the caller writes them,
// only the escapes JSON requires (non-ASCII stays UTF-8), integers in decimal, floats in the
// shortest form that reads back to the same value, and null for a float that is not finite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::json {

void write_string(std::string& out, std::string_view text);
void write_f32(std::string& out, float value);
void write_f64(std::string& out, double value);

// Builds one compact JSON text into `out`, adding the commas itself.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& boolean(bool value);
  Writer& null();
  Writer& i64(std::int64_t value);
  Writer& u64(std::uint64_t value);
  Writer& f32(float value);
  Writer& f64(double value);
  // Pastes a JSON text that is already written (an event inside the queue, say).
  Writer& raw(std::string_view json_text);

  Writer& optional_string(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
  }

 private:
  void separate();
  std::string& out_;
  std::vector<bool> first_;  // one entry per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace korvalen::json
