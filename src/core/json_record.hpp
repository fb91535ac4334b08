#pragma once
// Strict reading of small JSON documents into typed records (configurations kept as text),
// over the tree `parse_json_document` builds. Its objects keep every member in text order,
// repeated keys included, so a record reader can tell a key given twice from a key given once.
//
// A record is a JSON object (known keys in any order, unknown keys skipped whatever their
// value, a known key twice refused, required keys checked in declaration order once the
// object has been read) or a JSON array with exactly one element per field in declaration
// order. Unlike a request record, an array's elements are read before its length is checked,
// so the first element that does not read is the fault reported. Messages read like
// "missing field `x`", "duplicate field `x`", "invalid type: null, expected a string",
// "invalid length 2, expected struct X with 4 elements"; a string is quoted as it stands,
// without escapes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "core/request_reader.hpp"

namespace quorvelin::core {

std::string invalid_type_message(const JsonValue& value, std::string_view expected);

// The elements of an array value (byte lists expanded), or null when the value is no array.
std::optional<JsonArray> json_array_elements(const JsonValue& value);

// Reads `value` as the record `record_name` into `record` by Record::fields() (see
// core/record_fields.hpp); read_member(value, member) reads one field value into its member
// (it also sees null for optional fields). The first fault met ends the reading with its
// message. Optional fields missing from an object are not read.
template <typename Record, typename ReadMember>
std::expected<void, std::string> read_json_record(const JsonValue& value,
                                                  std::string_view record_name, Record& record,
                                                  const ReadMember& read_member) {
  if (const auto* members = std::get_if<JsonMembers>(&value.value)) {
    return read_object_fields(*members, record, read_member);
  }
  if (const auto elements = json_array_elements(value)) {
    return read_array_fields(*elements, record_name, LengthCheck::after_elements, record,
                             read_member);
  }
  return std::unexpected(invalid_type_message(value, fmt::format("struct {}", record_name)));
}

// Field value readers: a JSON string; a string or null (null gives the empty optional);
// a JSON integer from 0 to 4294967295, or null for the optional form.
std::expected<std::string, std::string> read_json_string(const JsonValue& value);
std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const JsonValue& value);
std::expected<std::uint32_t, std::string> read_json_u32(const JsonValue& value);
std::expected<std::optional<std::uint32_t>, std::string> read_json_optional_u32(
    const JsonValue& value);

}  // namespace quorvelin::core
