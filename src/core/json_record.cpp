#include "core/json_record.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_writer.hpp"

namespace quorvelin::core {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

// Builds the tree from parser events. Members are appended to the object's underlying vector
// directly so a repeated key is kept beside the first instead of replacing it.
class TreeBuilder {
 public:
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& key) {
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string_view text = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what failed.
    if (const auto tag_end = text.find("] "); tag_end != std::string_view::npos) {
      text.remove_prefix(tag_end + 2);
    }
    return fail(std::string(text));
  }

  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::string key;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool open(Json container) {
    if (frames_.size() >= max_json_depth) return fail("recursion limit exceeded");
    frames_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    Json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }

  bool put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.value.is_array()) {
      top.value.get_ref<Json::array_t&>().push_back(std::move(value));
    } else {
      static_cast<Members&>(top.value.get_ref<Json::object_t&>())
          .emplace_back(std::move(top.key), std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::expected<void, std::string> read_object_record(const Json& value,
                                                    std::span<const JsonField> fields) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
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

std::expected<void, std::string> read_array_record(const Json& value, std::string_view record_name,
                                                   std::span<const JsonField> fields) {
  const auto& elements = value.get_ref<const Json::array_t&>();
  for (std::size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
    if (field_idx >= elements.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                         elements.size(), record_name, fields.size(),
                                         fields.size() == 1 ? "" : "s"));
    }
    auto read = fields[field_idx].read(elements[field_idx]);
    if (!read) return read;
  }
  if (elements.size() > fields.size()) {
    return std::unexpected(
        fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
  }
  return {};
}

}  // namespace

std::expected<Json, std::string> parse_json_document(std::string_view text) {
  TreeBuilder builder;
  bool parsed = false;
  try {
    parsed =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!parsed) {
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take_root();
}

std::string describe_json_value(const Json& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      return "null";
    case value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case value_t::number_float:
      return fmt::format("floating point `{}`", format_json_number(value.get<double>()));
    case value_t::string:
      return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case value_t::object:
      return "map";
    case value_t::array:
    case value_t::binary:
      return "sequence";
  }
  return "value";
}

std::string invalid_type_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::expected<void, std::string> read_json_record(const Json& value, std::string_view record_name,
                                                  std::span<const JsonField> fields) {
  if (value.is_object()) return read_object_record(value, fields);
  if (value.is_array()) return read_array_record(value, record_name, fields);
  return std::unexpected(invalid_type_message(value, fmt::format("struct {}", record_name)));
}

std::expected<std::string, std::string> read_json_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::uint32_t, std::string> read_json_u32(const Json& value) {
  constexpr auto max_u32 = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max_u32) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: {}, expected u32", describe_json_value(value)));
  }
  return std::unexpected(invalid_type_message(value, "u32"));
}

std::expected<std::optional<std::uint32_t>, std::string> read_json_optional_u32(const Json& value) {
  if (value.is_null()) return std::optional<std::uint32_t>{};
  auto number = read_json_u32(value);
  if (!number) return std::unexpected(std::move(number.error()));
  return std::optional<std::uint32_t>(*number);
}

}  // namespace quorvelin::core
