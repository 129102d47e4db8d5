// Test helpers: write a whole file (making its folders), read a whole file ("" when missing).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvalen::plugin::test_support {

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace korvalen::plugin::test_support
