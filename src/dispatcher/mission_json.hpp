// Reading missions from the tracker server's answers and writing the two answer shapes of the
// mission commands.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "dispatcher/mission.hpp"
#include "json/value.hpp"

namespace korvalen::dispatcher {

std::expected<Mission, std::string> read_mission(const json::Value& value);
// The answer of GET /api/client/dispatches: its `missions` list; one bad mission spoils it all.
std::expected<std::vector<Mission>, std::string> read_dispatcher(const json::Value& value);

std::string dispatch_result_json(const DispatchResult& result);
std::string dispatch_error_json(const DispatchError& error);

}  // namespace korvalen::dispatcher
