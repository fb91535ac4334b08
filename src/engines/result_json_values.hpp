#pragma once
// Small builders of the JSON values that engine results share: date-times as text, and
// optional values that become null when absent. Numbers keep their kind (integer or float)
// so that the shared writer prints counts without a point and reals with one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace quorvelin::engines {

// "%Y-%m-%dT%H:%M:%S" with a fraction only when the seconds have one.
nlohmann::json json_datetime(const core::DateTime& value);
nlohmann::json json_optional_datetime(const std::optional<core::DateTime>& value);
nlohmann::json json_optional_real(const std::optional<double>& value);
nlohmann::json json_optional_integer(const std::optional<std::int64_t>& value);
nlohmann::json json_optional_text(const std::optional<std::string>& value);
nlohmann::json json_optional_bool(const std::optional<bool>& value);
nlohmann::json json_texts(const std::vector<std::string>& values);

}  // namespace quorvelin::engines
