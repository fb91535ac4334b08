#pragma once
// Strict reading of small JSON documents into typed records (configurations kept as text).
//
// A document is read in full into a tree whose objects keep every member in text order,
// repeated keys included, so a record reader can tell a key given twice from a key given once.
// Look members up by walking them; `find` and `operator[]` would only see the first.
// Nesting is limited to 127 levels (the outermost value and skipped values count), so hostile
// text cannot exhaust memory through depth.
//
// A record is a JSON object (known keys in any order, unknown keys skipped whatever their
// value, a known key twice refused, required keys checked in declaration order once the
// object has been read) or a JSON array with exactly one element per field in declaration
// order. Messages read like "missing field `x`", "duplicate field `x`",
// "invalid type: null, expected a string", "invalid length 2, expected struct X with 4 elements".

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvelin::core {

inline constexpr std::size_t max_json_depth = 127;

// One JSON value with nothing around it but space, tab, line feed or carriage return.
// Fails with a message on bad syntax, trailing text, empty text or nesting deeper than 127.
std::expected<nlohmann::ordered_json, std::string> parse_json_document(std::string_view text);

// How a value appears in an invalid-type message: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", map, sequence.
std::string describe_json_value(const nlohmann::ordered_json& value);

std::string invalid_type_message(const nlohmann::ordered_json& value, std::string_view expected);

// One field of a record: its key, whether an object must hold it, and how its value is read
// (the reader stores the value; it also sees null for optional fields).
struct JsonField {
  std::string_view name;
  bool required;
  std::function<std::expected<void, std::string>(const nlohmann::ordered_json&)> read;
};

// Reads `value` as the record `record_name` with `fields` in declaration order; the first fault
// met ends the reading with its message. Optional fields missing from an object are not read.
std::expected<void, std::string> read_json_record(const nlohmann::ordered_json& value,
                                                  std::string_view record_name,
                                                  std::span<const JsonField> fields);

// Field value readers: a JSON string; a string or null (null gives the empty optional);
// a JSON integer from 0 to 4294967295, or null for the optional form.
std::expected<std::string, std::string> read_json_string(const nlohmann::ordered_json& value);
std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const nlohmann::ordered_json& value);
std::expected<std::uint32_t, std::string> read_json_u32(const nlohmann::ordered_json& value);
std::expected<std::optional<std::uint32_t>, std::string> read_json_optional_u32(
    const nlohmann::ordered_json& value);

}  // namespace quorvelin::core
