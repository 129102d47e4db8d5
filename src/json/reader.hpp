// Strict reading of outside JSON: one value with only white space around it and a bounded
// nesting depth, and per-record decoding that accepts the object form and the array form of a
// record with the fault descriptions that end up in error texts. A key given twice in an object
// is kept (its last value) and remembered, so a record refuses a repeat only of a field it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/value.hpp"

namespace korvalen::json {

// Outside input nests at most this deep (every array or object is one level), so that nothing
// that walks a value recursively later (copies, the writer of the pass-through's answer) can
// run out of stack.
inline constexpr std::size_t kMaxNesting = 256;

// Parses exactly one JSON value; the error reads like "expected value at line 1 column 3" or
// "nesting deeper than 256 levels at line 1 column 257".
std::expected<Value, std::string> parse_strict(std::string_view text);

// Whether `value` is an object whose text gave the key `name` more than once.
bool repeated(const Value& value, std::string_view name);

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence",
// "map": how a value is named in "invalid type: {}, expected {}".
std::string describe(const Value& value);
std::string invalid_type(const Value& value, std::string_view expected);

struct Field {
  std::string_view name;
  bool required = true;  // object form: a missing required field is an error
};

// The fields of a record given as an object or an array, in the order of `fields`; an absent
// field (or an array that ended before it) is nullptr. `record` names the record in errors
// ("struct Me"); the array form must have between `min_elements` and fields.size() elements.
// In the object form a field given twice is an error ("duplicate field `name`"); unknown keys
// are skipped, repeated or not.
std::expected<std::vector<const Value*>, std::string> record_fields(const Value& value,
                                                                    std::string_view record,
                                                                    std::span<const Field> fields,
                                                                    std::size_t min_elements);

// Value readers: `what` names the field for messages. Integers must be written without fraction
// or exponent and lie in range; floats take any number.
std::expected<std::string, std::string> as_string(const Value& value);
std::expected<bool, std::string> as_bool(const Value& value);
std::expected<std::int64_t, std::string> as_int(const Value& value, std::int64_t min,
                                                std::int64_t max);
std::expected<std::uint64_t, std::string> as_uint(const Value& value, std::uint64_t max);
std::expected<double, std::string> as_f64(const Value& value);
std::expected<float, std::string> as_f32(const Value& value);

// Optional members: nullptr (absent) or null give none.
template <typename T, typename F>
std::expected<std::optional<T>, std::string> optional_of(const Value* value, F&& read) {
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto result = read(*value);
  if (!result) return std::unexpected(result.error());
  return std::optional<T>(std::move(*result));
}

}  // namespace korvalen::json
