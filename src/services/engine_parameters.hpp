#pragma once
// The readers of a run's parameter text. `run_engine` carries its engine's parameters as one
// text that should hold a JSON object; four engines take one key of it each. The whole text
// is parsed as one JSON value (only blanks may follow it) with objects read into a key-sorted
// map, so a key given twice counts with its last value. A text nested deeper than 127 levels
// counts as unreadable.

#include <expected>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace quorvelin::services {

// The string under "baseline_id" (an empty one too). ENGINE_INVALID_PARAMETERS, without
// detail, when the text is not JSON, not an object, lacks the key or holds another type there.
std::expected<std::string, core::AppError> parse_baseline_id_param(std::string_view parameters);

// The string under "cost_period_id", with the rules of parse_baseline_id_param.
std::expected<std::string, core::AppError> parse_cost_period_id_param(std::string_view parameters);

// The value under "scenario", whatever its type, as compact JSON text with sorted keys.
// ENGINE_INVALID_PARAMETERS when the text is not JSON, not an object or lacks the key.
std::expected<std::string, core::AppError> parse_scenario_param(std::string_view parameters);

// The value under "config" as compact JSON text; "{}" whenever there is none to read. Never an
// error: an unreadable configuration is the chunking engine's default.
std::string parse_chunking_config_param(std::string_view parameters);

}  // namespace quorvelin::services
