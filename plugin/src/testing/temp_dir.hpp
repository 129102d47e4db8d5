// Test helper: a fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>

namespace korvalen::plugin::testing {

// The name joins a random_device value and a process-wide counter, so folders created in one
// process differ. remove_all clears anything left under the same name.
struct TempDir {
  TempDir() {
    static std::atomic<int> counter{0};
    path = std::filesystem::temp_directory_path() /
           ("korvalen-plugin-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // Removes the whole tree, including files written by the tests.
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Parent folders are created first. Binary mode keeps "\n" from becoming CRLF on Windows.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file leaves the stream failed, and nothing is copied, so the result is an empty
// string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace korvalen::plugin::testing
