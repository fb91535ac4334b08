#pragma once
// Value forms shared by the engine result writers: a float that is not finite and an absent
// optional value both become null, so no writer can emit NaN or drop a key.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace quorvelin::engines {

nlohmann::json json_number(double value);
nlohmann::json json_number(const std::optional<double>& value);
nlohmann::json json_text(const std::optional<std::string>& value);
nlohmann::json json_integer(const std::optional<std::int64_t>& value);
nlohmann::json json_integer(const std::optional<std::int32_t>& value);
// "%Y-%m-%dT%H:%M:%S" with a fraction only when the seconds have one.
nlohmann::json json_datetime(const core::DateTime& value);
nlohmann::json json_datetime(const std::optional<core::DateTime>& value);
nlohmann::json json_bool(const std::optional<bool>& value);
nlohmann::json json_texts(const std::vector<std::string>& values);

// An array holding `write(item)` for each item, in order.
template <typename Item, typename Writer>
nlohmann::json json_array(const std::vector<Item>& items, Writer write) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back(write(item));
  return array;
}

}  // namespace quorvelin::engines
