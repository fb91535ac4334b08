/*
 * Turns plain and optional engine values into JSON values, the optional number and date-time forms
 * passing through the plain ones so that both follow one rule.
 */
#include "engines/result_json_values.hpp"

#include <cmath>

namespace quorvelin::engines {

nlohmann::json json_number(double value) {
  // Tested before the value enters the tree, so NaN and both infinities are null there already.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::json json_number(const std::optional<double>& value) {
  // A present value that is not finite ends as null too, just like an absent one.
  return value ? json_number(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_integer(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_integer(const std::optional<std::int32_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_datetime(const core::DateTime& value) {
  return core::format_iso_datetime(value);
}

nlohmann::json json_datetime(const std::optional<core::DateTime>& value) {
  return value ? json_datetime(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_bool(const std::optional<bool>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json json_texts(const std::vector<std::string>& values) {
  return json_array(values, [](const std::string& value) { return value; });
}

}  // namespace quorvelin::engines
