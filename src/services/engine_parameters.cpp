#include "services/engine_parameters.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// The member `key` of the top-level object, or none when the text is not a JSON object, has
// no such member, or nests deeper than core::max_json_depth levels: the value is written back
// and freed by recursion, which a hostile depth would overflow. nlohmann keeps the last of
// repeated keys.
std::optional<json> parameter_member(std::string_view parameters, std::string_view key) {
  bool too_deep = false;
  const json::parser_callback_t depth_limit = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth >= static_cast<int>(core::max_json_depth)) too_deep = true;
    return !too_deep;
  };
  json document = json::parse(parameters, depth_limit, false);
  if (too_deep || document.is_discarded() || !document.is_object()) return std::nullopt;
  auto member = document.find(key);
  if (member == document.end()) return std::nullopt;
  return std::move(*member);
}

std::expected<std::string, core::AppError> string_param(std::string_view parameters,
                                                        std::string_view key) {
  auto value = parameter_member(parameters, key);
  if (!value || !value->is_string()) {
    return std::unexpected(core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  }
  return value->get<std::string>();
}

}  // namespace

std::expected<std::string, core::AppError> parse_baseline_id_param(std::string_view parameters) {
  return string_param(parameters, "baseline_id");
}

std::expected<std::string, core::AppError> parse_cost_period_id_param(std::string_view parameters) {
  return string_param(parameters, "cost_period_id");
}

std::expected<std::string, core::AppError> parse_scenario_param(std::string_view parameters) {
  auto value = parameter_member(parameters, "scenario");
  if (!value) return std::unexpected(core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  return core::write_json(*value);
}

std::string parse_chunking_config_param(std::string_view parameters) {
  auto value = parameter_member(parameters, "config");
  if (!value) return "{}";
  return core::write_json(*value);
}

}  // namespace quorvelin::services
