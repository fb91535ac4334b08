#pragma once
// Writing reply records. A reply is one compact JSON object whose fields stand in record
// order, `request_id` first; an optional field without a value is written as null and never
// left out; numbers follow the shared number rule of core/json_writer.hpp. A text that is
// already JSON (a stored engine result) is spliced in unchanged, never re-read.
//
// A reply record declares its fields once (core/record_fields.hpp) and is written from that
// declaration, as are nested records and list elements:
//
//   struct LoadProjectResponse {
//     std::string request_id;
//     ProjectRow project;
//     static constexpr auto fields() {
//       return std::tuple{core::field("request_id", &LoadProjectResponse::request_id),
//                         core::field("project", &LoadProjectResponse::project)};
//     }
//   };
//
// Only a record whose reply is computed while it is written (one that splices a stored text)
// keeps a `void write(core::ObjectWriter&) const` of its own, which then wins over its fields. An
// enum member is written as the string `enum_text(value)` gives, a function declared beside the
// enum.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_writer.hpp"
#include "core/record_fields.hpp"

namespace quorvelin::core {

// "req_" followed by a new UUID v4: the request id of one success reply.
std::string new_request_id();

// An already serialised JSON text, written as it stands.
struct RawJson {
  std::string_view text;
};

class ObjectWriter;

template <typename T>
concept WritesItself = requires(const T& record, ObjectWriter& out) {
  record.write(out);
};

template <typename T>
concept WritableRecord = WritesItself<T> || HasFields<T>;

// Appends the members of one JSON object to a text, with the comma and key bookkeeping.
class ObjectWriter {
 public:
  // Appends the opening brace to `out`; finish() appends the closing one.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <typename T>
  ObjectWriter& field(std::string_view key, const T& value) {
    write_key(key);
    write_value(out_, value);
    return *this;
  }

  void finish() { out_ += '}'; }

  template <typename T>
  static void write_value(std::string& out, const T& value);

 private:
  void write_key(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

template <typename T>
void ObjectWriter::write_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, RawJson>) {
    // A spliced text can be tens of megabytes; room for the members after it spares a second
    // reallocation and copy of the whole reply.
    out.reserve(out.size() + value.text.size() + 256);
    out += value.text;
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out += "null";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_json_string(out, std::string_view(value));
  } else if constexpr (std::is_enum_v<T>) {
    append_json_string(out, enum_text(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::integral<T>) {
    out += std::to_string(value);
  } else if constexpr (std::floating_point<T>) {
    append_json_number(out, static_cast<double>(value));
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    if (value.has_value()) {
      write_value(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (requires {
                         value.begin();
                         value.end();
                       }) {
    append_json_array(out, value,
                      [](std::string& text, const auto& element) { write_value(text, element); });
  } else {
    static_assert(WritableRecord<T>, "a reply field must be a supported type or a record");
    ObjectWriter nested(out);
    if constexpr (WritesItself<T>) {
      value.write(nested);
    } else {
      for_each_field(value, [&nested](std::string_view name, const auto& member) {
        nested.field(name, member);
      });
    }
    nested.finish();
  }
}

// The compact JSON text of one reply record.
template <WritableRecord Reply>
std::string write_reply(const Reply& reply) {
  std::string out;
  ObjectWriter::write_value(out, reply);
  return out;
}

}  // namespace quorvelin::core
