#pragma once
// The strict reader of request records. A command's argument arrives as JSON text; it is
// parsed once into an order-keeping tree (every object member in the order sent, duplicate
// keys included, integers apart from floats) and a record is then read from that tree by the
// field list the record declares. The messages are the ones the page receives at the end of
// a rejection text: "missing field `x`", "duplicate field `x`", "invalid type: null, expected a
// string", "invalid length 2, expected fewer elements in array", "invalid value: integer `-1`,
// expected u32". They carry no line or column, and nothing read is trimmed or changed.
//
// A record declares its fields in record order, as every record does (core/record_fields.hpp):
//
//   struct LoadProjectRequest {
//     std::string project_id;
//     static constexpr std::string_view record_name = "LoadProjectRequest";
//     static constexpr auto fields() {
//       return std::tuple{core::field("project_id", &LoadProjectRequest::project_id)};
//     }
//   };
//
// Field types: std::string, bool, the fixed-width integers, double, std::vector<T>,
// std::optional<T> (absent and null both mean no value) and nested records.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/record_fields.hpp"

namespace quorvelin::core {

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonMembers = std::vector<JsonMember>;
// A non-empty array whose elements are all integers 0..255 (a file sent as a list of byte
// values), kept one byte per element instead of one tree node per element.
using JsonBytes = std::vector<std::uint8_t>;

// One parsed JSON value. Objects keep their members in the order sent, duplicates included.
struct JsonValue {
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, JsonArray,
               JsonMembers, JsonBytes>
      value;
};

// One object member, as sent. (A struct rather than a std::pair: the standard library does not
// promise a pair of a type still incomplete, as JsonValue is inside its own variant.)
struct JsonMember {
  std::string key;
  JsonValue value;
};

// The elements of an array value held as bytes, as ordinary values.
JsonArray expand_bytes(const JsonBytes& bytes);

// Parses one request text. Fails with the parser's message for text that is not JSON.
std::expected<JsonValue, std::string> parse_json_value(std::string_view text);

inline constexpr std::size_t max_json_depth = 127;

// Parses a stored document (a configuration or a scenario kept as text). Unlike a request it
// may nest at most 127 levels (the outermost value and skipped values count), so hostile text
// cannot exhaust memory through depth, and its failure message drops the library's
// "[json.exception.parse_error.101] " tag. Byte lists are read by the general parser, so a
// message's column is that of the text as given.
std::expected<JsonValue, std::string> parse_json_document(std::string_view text);

// The value of an object's member `key` (the last one when the key repeats), or null when the
// value is not an object or has no such member.
const JsonValue* find_member(const JsonValue& object, std::string_view key);
JsonValue* find_member(JsonValue& object, std::string_view key);

// How a value found where something else was expected is named in messages:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
// "sequence", "map".
std::string describe_unexpected(const JsonValue& value);
std::string invalid_type(const JsonValue& found, std::string_view expected);

// The record faults: "missing field `x`", "duplicate field `x`", "invalid length 1, expected
// struct X with 2 elements" and "invalid length 3, expected fewer elements in array".
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_record_length(std::size_t found, std::string_view record_name,
                                  std::size_t field_count);
std::string too_many_elements(std::size_t found);

using FieldResult = std::expected<void, std::string>;

// How an array form's length is checked against the field count: a request refuses a short
// array before reading any element; a stored document reads the elements it has first, so the
// first element that does not read is the fault reported.
enum class LengthCheck : std::uint8_t { before_elements, after_elements };

// Reads an object form into `record` by its fields: unknown keys skipped whatever their value,
// a known key twice refused, then the first required field not given reported in record
// order. read_member(value, member) reads one value into its member.
template <typename Record, typename ReadMember>
FieldResult read_object_fields(const JsonMembers& members, Record& record,
                               const ReadMember& read_member) {
  constexpr auto names = field_names<Record>();
  constexpr auto required = required_fields<Record>();
  std::array<bool, names.size()> seen{};
  for (const auto& [key, member_value] : members) {
    std::size_t index = 0;
    while (index < names.size() && names[index] != key) ++index;
    if (index == names.size()) continue;
    if (seen[index]) return std::unexpected(duplicate_field(key));
    seen[index] = true;
    auto read = visit_field<FieldResult>(
        record, index, [&](auto& member) { return read_member(member_value, member); });
    if (!read) return read;
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (required[index] && !seen[index]) return std::unexpected(missing_field(names[index]));
  }
  return {};
}

// Reads an array form, one element per field in record order, into `record`.
template <typename Record, typename ReadMember>
FieldResult read_array_fields(const JsonArray& elements, std::string_view record_name,
                              LengthCheck check, Record& record, const ReadMember& read_member) {
  constexpr std::size_t count = field_count_v<Record>;
  const auto too_short = [&] {
    return std::unexpected(invalid_record_length(elements.size(), record_name, count));
  };
  if (check == LengthCheck::before_elements && elements.size() < count) return too_short();
  for (std::size_t index = 0; index < count && index < elements.size(); ++index) {
    auto read = visit_field<FieldResult>(
        record, index, [&](auto& member) { return read_member(elements[index], member); });
    if (!read) return read;
  }
  if (elements.size() < count) return too_short();
  if (elements.size() > count) return std::unexpected(too_many_elements(elements.size()));
  return {};
}

template <typename T>
concept RequestRecord = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <typename T>
std::expected<T, std::string> read_value(const JsonValue& value);

namespace reader_detail {

template <std::integral T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  } else {
    switch (sizeof(T)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  }
}

template <std::integral T>
std::expected<T, std::string> read_integer(const JsonValue& value) {
  constexpr auto expected = integer_name<T>();
  if (const auto* number = std::get_if<std::int64_t>(&value.value)) {
    if (std::in_range<T>(*number)) return static_cast<T>(*number);
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", *number, expected));
  }
  if (const auto* number = std::get_if<std::uint64_t>(&value.value)) {
    if (std::in_range<T>(*number)) return static_cast<T>(*number);
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", *number, expected));
  }
  return std::unexpected(invalid_type(value, expected));
}

// Reads one value with read_value into a record's member.
inline constexpr auto assign_read_value = [](const JsonValue& value, auto& member) -> FieldResult {
  auto read = read_value<std::remove_cvref_t<decltype(member)>>(value);
  if (!read) return std::unexpected(std::move(read.error()));
  member = std::move(*read);
  return {};
};

template <RequestRecord T>
std::expected<T, std::string> read_record_object(const JsonMembers& members) {
  T record{};
  auto read = read_object_fields(members, record, assign_read_value);
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

template <RequestRecord T>
std::expected<T, std::string> read_record_array(const JsonArray& elements) {
  T record{};
  auto read = read_array_fields(elements, T::record_name, LengthCheck::before_elements, record,
                                assign_read_value);
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

}  // namespace reader_detail

// Reads one value of type T, by the rules in the file comment.
template <typename T>
std::expected<T, std::string> read_value(const JsonValue& value) {
  using namespace reader_detail;
  if constexpr (is_optional_v<T>) {
    if (std::holds_alternative<std::nullptr_t>(value.value)) return T{};
    auto inner = read_value<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const auto* text = std::get_if<std::string>(&value.value)) return *text;
    return std::unexpected(invalid_type(value, "a string"));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const auto* flag = std::get_if<bool>(&value.value)) return *flag;
    return std::unexpected(invalid_type(value, "a boolean"));
  } else if constexpr (std::integral<T>) {
    return read_integer<T>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    if (const auto* number = std::get_if<double>(&value.value)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&value.value)) {
      return static_cast<double>(*number);
    }
    if (const auto* number = std::get_if<std::uint64_t>(&value.value)) {
      return static_cast<double>(*number);
    }
    return std::unexpected(invalid_type(value, "f64"));
  } else if constexpr (is_vector_v<T>) {
    if (const auto* bytes = std::get_if<JsonBytes>(&value.value)) {
      if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
        return T(bytes->begin(), bytes->end());
      } else {
        return read_value<T>(JsonValue{expand_bytes(*bytes)});
      }
    }
    const auto* elements = std::get_if<JsonArray>(&value.value);
    if (!elements) return std::unexpected(invalid_type(value, "a sequence"));
    T list;
    list.reserve(elements->size());
    for (const auto& element : *elements) {
      auto read = read_value<typename T::value_type>(element);
      if (!read) return std::unexpected(std::move(read.error()));
      list.push_back(std::move(*read));
    }
    return list;
  } else {
    static_assert(RequestRecord<T>, "a request field must be a supported type or a record");
    if (const auto* members = std::get_if<JsonMembers>(&value.value)) {
      return read_record_object<T>(*members);
    }
    if (const auto* elements = std::get_if<JsonArray>(&value.value)) {
      return read_record_array<T>(*elements);
    }
    if (const auto* bytes = std::get_if<JsonBytes>(&value.value)) {
      return read_record_array<T>(expand_bytes(*bytes));
    }
    return std::unexpected(invalid_type(value, fmt::format("struct {}", T::record_name)));
  }
}

}  // namespace quorvelin::core
