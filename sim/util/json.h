// Reports are JSON objects built with nlohmann::json; members keep the order
// in which they were added, so a report reads top-down like the board.
#pragma once
#include <nlohmann/json.hpp>

namespace sim {

using Json = nlohmann::ordered_json;

}  // namespace sim
