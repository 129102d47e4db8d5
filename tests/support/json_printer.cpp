// The JSON values of failure messages, written as compact JSON text.
#include "tests/support/json_printer.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

namespace nlohmann {
void PrintTo(const json& value, std::ostream* out) {
  *out << value.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace nlohmann

namespace korvalen::json {
void PrintTo(const Value& value, std::ostream* out) {
  *out << value.dump(-1, ' ', false, Value::error_handler_t::replace);
}
}  // namespace korvalen::json
