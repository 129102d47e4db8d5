// Arbitrary bytes as a save: the reader and the in-memory placing never crash, and a rewrite
// never changes the number of lines.
#include <cstdlib>
#include <string_view>

#include "savegame/mission_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace korvalen;
  auto index =
      savegame::index_save_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!index) return 0;
  const std::size_t lines = index->lines.size();
  Mission mission;
  mission.from_city = index->companies.empty() ? "x" : index->companies.front().city;
  mission.to_city = index->companies.empty() ? "y" : index->companies.back().city;
  (void)savegame::place_mission_in_index(*index, mission);
  mission.cargos = {"a"};
  (void)savegame::place_mission_in_index(*index, mission);
  if (index->lines.size() != lines) std::abort();
  return 0;
}
