// How the tests print JSON values in failure messages: as their text, with any bytes that are not
// UTF-8 shown as U+FFFD where nlohmann's own output would throw. Without it GoogleTest works out
// its printer for every JSON value through its container and stream checks, seconds of compile
// time per assertion. Found by argument-dependent lookup: every test that compares JSON values
// includes this header.
#pragma once

#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

#include "json/value.hpp"

namespace nlohmann {
void PrintTo(const json& value, std::ostream* out);
}  // namespace nlohmann

namespace korvalen::json {
void PrintTo(const Value& value, std::ostream* out);
}  // namespace korvalen::json
