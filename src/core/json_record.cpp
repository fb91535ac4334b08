/*
 * Turns single parsed JSON values into typed results, each either the value or an error message
 * for the caller to pass on. The optional readers settle null themselves and hand every other
 * value to their plain counterpart, whose message they move through unchanged.
 */
#include "core/json_record.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace quorvelin::core {

std::string invalid_type_message(const JsonValue& value, std::string_view expected) {
  if (const auto* text = std::get_if<std::string>(&value.value)) {
    return fmt::format("invalid type: string \"{}\", expected {}", *text, expected);
  }
  return invalid_type(value, expected);
}

std::optional<JsonArray> json_array_elements(const JsonValue& value) {
  // The elements are copied out, so the result does not depend on `value` staying alive.
  if (const auto* elements = std::get_if<JsonArray>(&value.value)) return *elements;
  if (const auto* bytes = std::get_if<JsonBytes>(&value.value)) return expand_bytes(*bytes);
  return std::nullopt;
}

std::expected<std::string, std::string> read_json_string(const JsonValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.value)) return *text;
  return std::unexpected(invalid_type(value, "a string"));
}

std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const JsonValue& value) {
  // Null is a success holding an empty optional, which callers can tell apart from the error
  // state.
  if (std::holds_alternative<std::nullptr_t>(value.value)) return std::optional<std::string>{};
  auto text = read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::uint32_t, std::string> read_json_u32(const JsonValue& value) {
  // Strings are caught before the integer reader so that the message quotes their text: "7" is not
  // converted but refused with `invalid type: string "7", expected u32`.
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
