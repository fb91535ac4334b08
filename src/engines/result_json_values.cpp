#include "engines/result_json_values.hpp"

namespace quorvelin::engines {

nlohmann::json json_datetime(const core::DateTime& value) {
  return core::format_iso_datetime(value);
}

nlohmann::json json_optional_datetime(const std::optional<core::DateTime>& value) {
  return value ? json_datetime(*value) : nlohmann::json();
}

nlohmann::json json_optional_real(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json json_optional_integer(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json json_optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json json_optional_bool(const std::optional<bool>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json json_texts(const std::vector<std::string>& values) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

}  // namespace quorvelin::engines
