// Strict JSON parsing on nlohmann/json's parser (which keeps its own stack, so depth costs it no
// recursion) with our own value builder: repeated keys recorded in their object, the nesting
// depth bounded during the parse, and fault places given as line and column.
#include "json/reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace korvalen::json {
namespace {

// Line and column (1-based) of a byte offset.
std::pair<std::size_t, std::size_t> place_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// The offset of the first bracket that opens a level beyond the limit. Only called once the
// parser met that bracket, so the text before it is valid JSON and strings are told apart from
// structure by their quotes alone.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// nlohmann's message is "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
// error while parsing value - invalid literal; last read: '...'; expected ..."; the reason is what
// follows the first " - " up to "; last read". The quoted bytes are the input's, cut wherever the
// reading stopped (inside a character, or at a " - " of their own), and never reach the reason.
std::string reason_of(const std::string& what) {
  std::string_view reason = what;
  if (auto syntax = reason.find("syntax error"); syntax != std::string_view::npos) {
    reason.remove_prefix(syntax);
    if (auto dash = reason.find(" - "); dash != std::string_view::npos)
      reason.remove_prefix(dash + 3);
  }
  if (auto quote = reason.find("; last read"); quote != std::string_view::npos)
    reason = reason.substr(0, quote);
  return std::string(reason);
}

// Builds the value from nlohmann's parse events. nlohmann's own builder with a callback walks
// the whole parent array at the end of every object, which makes a long list of objects cost
// the square of its length; this one does a constant amount of work per event. It also records
// repeated keys in their object (the last value is kept) and stops at the nesting limit.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t& v) { return put(Value::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    auto& object = open_.back()->get_ref<Value::object_t&>();
    auto [member, added] = object.try_emplace(name);
    if (!added &&
        std::find(object.repeated.begin(), object.repeated.end(), name) == object.repeated.end())
      object.repeated.push_back(name);
    member_ = &member->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Value::exception& error) {
    failure = Error{position, error.what()};
    return false;
  }

  struct Error {
    std::size_t byte;  // 1-based, as nlohmann counts
    std::string what;
  };
  Value root;
  bool too_deep = false;
  std::optional<Error> failure;

 private:
  Value* place(Value v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    if (open_.back()->is_array()) {
      auto& array = open_.back()->get_ref<Value::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *member_ = std::move(v);  // over the first value of a repeated key
    return member_;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    if (open_.size() >= kMaxNesting) {
      too_deep = true;
      return false;
    }
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // The containers being filled, outermost first; only the innermost one grows, so the
  // pointers into the others stay valid.
  std::vector<Value*> open_;
  Value* member_ = nullptr;  // where the value of the object's last key goes
};

}  // namespace

std::expected<Value, std::string> parse_strict(std::string_view text) {
  // nlohmann skips a UTF-8 byte-order mark; JSON texts exchanged here never carry one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("expected value at line 1 column 1"));
  Builder builder;
  // Strict: after the value only white space of the four JSON kinds may follow.
  bool complete = false;
  try {
    complete = Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (complete) return std::move(builder.root);
  if (builder.too_deep) {
    auto [line, column] = place_of(text, too_deep_offset(text));
    return std::unexpected(fmt::format("nesting deeper than {} levels at line {} column {}",
                                       kMaxNesting, line, column));
  }
  if (!builder.failure) return std::unexpected(std::string("unreadable JSON"));
  std::size_t offset = builder.failure->byte == 0 ? 0 : builder.failure->byte - 1;
  auto [line, column] = place_of(text, offset);
  std::string reason = reason_of(builder.failure->what);
  if (offset >= text.size()) reason = "EOF while parsing a value";
  return std::unexpected(fmt::format("{} at line {} column {}", reason, line, column));
}

bool repeated(const Value& value, std::string_view name) {
  if (!value.is_object()) return false;
  const auto& names = value.get_ref<const Value::object_t&>().repeated;
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Value::value_t::string:
      return fmt::format("string \"{}\"", value.get<std::string>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::expected<std::vector<const Value*>, std::string> record_fields(const Value& value,
                                                                    std::string_view record,
                                                                    std::span<const Field> fields,
                                                                    std::size_t min_elements) {
  std::vector<const Value*> out(fields.size(), nullptr);
  if (value.is_object()) {
    // A repeat is met while the text is read, a missing field only at its end: repeats first.
    for (const Field& field : fields)
      if (repeated(value, field.name))
        return std::unexpected(fmt::format("duplicate field `{}`", field.name));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto it = value.find(std::string(fields[i].name));
      if (it != value.end()) {
        out[i] = &*it;
      } else if (fields[i].required) {
        return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
      }
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() < min_elements || value.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                         value.size(), record, fields.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return std::unexpected(invalid_type(value, record));
}

std::expected<std::string, std::string> as_string(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> as_bool(const Value& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::int64_t, std::string> as_int(const Value& value, std::int64_t min,
                                                std::int64_t max) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max))
      return std::unexpected(fmt::format("invalid value: integer `{}`, out of range", v));
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < min || v > max)
      return std::unexpected(fmt::format("invalid value: integer `{}`, out of range", v));
    return v;
  }
  return std::unexpected(invalid_type(value, "an integer"));
}

std::expected<std::uint64_t, std::string> as_uint(const Value& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max)
      return std::unexpected(fmt::format("invalid value: integer `{}`, out of range", v));
    return v;
  }
  if (value.is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, out of range", value.get<std::int64_t>()));
  }
  return std::unexpected(invalid_type(value, "an unsigned integer"));
}

std::expected<double, std::string> as_f64(const Value& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "a number"));
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return value.get<double>();
}

std::expected<float, std::string> as_f32(const Value& value) {
  auto v = as_f64(value);
  if (!v) return std::unexpected(v.error());
  return static_cast<float>(*v);
}

}  // namespace korvalen::json
