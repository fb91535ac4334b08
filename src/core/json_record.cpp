#include "core/json_record.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace quorvelin::core {
namespace {

std::expected<void, std::string> read_object_record(const JsonMembers& members,
                                                    std::span<const JsonField> fields) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : members) {
    for (std::size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
      if (fields[field_idx].name != key) continue;
      if (seen[field_idx]) return std::unexpected(duplicate_field(key));
      seen[field_idx] = true;
      auto read = fields[field_idx].read(member);
      if (!read) return read;
      break;
    }
  }
  for (std::size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
    if (fields[field_idx].required && !seen[field_idx]) {
      return std::unexpected(missing_field(fields[field_idx].name));
    }
  }
  return {};
}

std::expected<void, std::string> read_array_record(const JsonArray& elements,
                                                   std::string_view record_name,
                                                   std::span<const JsonField> fields) {
  for (std::size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
    if (field_idx >= elements.size()) {
      return std::unexpected(invalid_record_length(elements.size(), record_name, fields.size()));
    }
    auto read = fields[field_idx].read(elements[field_idx]);
    if (!read) return read;
  }
  if (elements.size() > fields.size()) {
    return std::unexpected(too_many_elements(elements.size()));
  }
  return {};
}

}  // namespace

std::string invalid_type_message(const JsonValue& value, std::string_view expected) {
  if (const auto* text = std::get_if<std::string>(&value.value)) {
    return fmt::format("invalid type: string \"{}\", expected {}", *text, expected);
  }
  return invalid_type(value, expected);
}

std::optional<JsonArray> json_array_elements(const JsonValue& value) {
  if (const auto* elements = std::get_if<JsonArray>(&value.value)) return *elements;
  if (const auto* bytes = std::get_if<JsonBytes>(&value.value)) return expand_bytes(*bytes);
  return std::nullopt;
}

std::expected<void, std::string> read_json_record(const JsonValue& value,
                                                  std::string_view record_name,
                                                  std::span<const JsonField> fields) {
  if (const auto* members = std::get_if<JsonMembers>(&value.value)) {
    return read_object_record(*members, fields);
  }
  if (const auto elements = json_array_elements(value)) {
    return read_array_record(*elements, record_name, fields);
  }
  return std::unexpected(invalid_type_message(value, fmt::format("struct {}", record_name)));
}

std::expected<std::string, std::string> read_json_string(const JsonValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.value)) return *text;
  return std::unexpected(invalid_type(value, "a string"));
}

std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const JsonValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value.value)) return std::optional<std::string>{};
  auto text = read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::uint32_t, std::string> read_json_u32(const JsonValue& value) {
  if (std::holds_alternative<std::string>(value.value)) {
    return std::unexpected(invalid_type_message(value, "u32"));
  }
  return reader_detail::read_integer<std::uint32_t>(value);
}

std::expected<std::optional<std::uint32_t>, std::string> read_json_optional_u32(
    const JsonValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value.value)) return std::optional<std::uint32_t>{};
  auto number = read_json_u32(value);
  if (!number) return std::unexpected(std::move(number.error()));
  return std::optional<std::uint32_t>(*number);
}

}  // namespace quorvelin::core
