// The replace of files.hpp with its patience open to the Windows tests: how long a target that
// another program holds open is tried again, and a look at each refusal.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace korvalen::platform::win32 {

// replace_file, which tries a target refused as in use (access denied, a sharing violation)
// again until `patience` has passed; `on_refused`, when given, runs after each such refusal
// before the next try. replace_file itself waits half a second.
std::expected<void, std::string> replace_file_patiently(const std::filesystem::path& from,
                                                        const std::filesystem::path& to,
                                                        std::chrono::milliseconds patience,
                                                        const std::function<void()>& on_refused);

// For the tests: `watch` runs with the target after each refusal of every replace, before the
// next try (a test plays the program that holds the target, and writes it meanwhile); an empty
// function stops the watching.
void watch_replace_refusals(std::function<void(const std::filesystem::path& target)> watch);

}  // namespace korvalen::platform::win32
