// Identifiers and times as events carry them: random UUID v4 in lower-case hyphenated text, and
// UTC times in RFC 3339 with milliseconds and the letter Z.
#pragma once

#include <chrono>
#include <string>

namespace korvalen {

std::string new_uuid_v4();
std::string rfc3339_millis(std::chrono::system_clock::time_point time);

}  // namespace korvalen
