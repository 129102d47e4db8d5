// The comparison key of a city, a company or a cargo: every comparison of the dispatcher, of the
// save writer and of the plugin's planner goes through it, so "Le Havre", "le_havre" and "LEHAVRE"
// are told equal in the same way on both sides of the mission files.
#pragma once

#include <string>
#include <string_view>

namespace korvalen::text {

// The ASCII letters and digits of `text`, in order, lower-cased; every other byte is dropped.
std::string normalise_key(std::string_view text);

}  // namespace korvalen::text
