// The plugin-wide records this folder works with: the thirteen resolved game locations with the
// expected start of the take function, and the mission request and answer exchanged with the
// client. Kept minimal here until the plugin's own definitions are in place; the rest of the
// folder only names them through this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvalen::plugin::economy {

// Offsets from the game executable's load address.
struct Addresses {
  std::uint64_t economy = 0;
  std::uint64_t economy_table = 0;
  std::uint64_t offer_table = 0;
  std::uint64_t cargo_table = 0;
  std::uint64_t variant_table = 0;
  std::uint64_t definition_table = 0;
  std::uint64_t place_table = 0;
  std::uint64_t take_callback = 0;
  std::uint64_t prepare = 0;
  std::uint64_t is_ready = 0;
  std::uint64_t finish = 0;
  std::uint64_t release = 0;
  std::uint64_t take = 0;
};

// The 16 bytes the take function must start with before the plugin dares to call it.
using TakeDebut = std::array<std::uint8_t, 16>;

struct MissionRequest {
  std::string id;
  std::string from_city;
  std::string from_company;
  std::string to_city;
  std::string to_company;
  std::vector<std::string> cargos;
  std::optional<std::uint16_t> distance;
  bool take = false;
};

struct MissionSuccess {
  std::string id;
  std::string source;
  std::string target;
  std::string cargo;
};

struct MissionRefusal {
  std::string id;
  std::string message;
};

using MissionResult = std::variant<MissionSuccess, MissionRefusal>;

std::optional<MissionRequest> parse_request_line(std::string_view text);
std::string format_result_line(const MissionResult& result);

}  // namespace korvalen::plugin::economy
