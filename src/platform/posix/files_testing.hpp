// For the tests only: a look at the folder flush that follows each replace, which no test could
// see otherwise short of cutting the power.
#pragma once

#include <filesystem>
#include <functional>

namespace korvalen::platform::testing {

// `watch` runs with each folder that replace_file has flushed, right after the flush; an empty
// function stops the watching.
void watch_folder_syncs(std::function<void(const std::filesystem::path& folder)> watch);

}  // namespace korvalen::platform::testing
