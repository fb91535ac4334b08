#pragma once
// Writes one JSON object member by member. Engine results reach 100,000 activities, so they
// are written as text once rather than built as a tree; the keys must come in ascending byte
// order, and every absent optional value is written as null.

#include <cassert>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "core/time.hpp"

namespace quorvelin::engines {

// `value` as a JSON string in the form of core::format_iso_datetime.
void append_json_datetime(std::string& out, core::DateTime value);

class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;
  ~ObjectText() { out_ += '}'; }

  // Starts the member `name`; the caller appends its value.
  std::string& key(std::string_view name) {
    assert(last_key_.empty() || last_key_ < name);
    last_key_ = name;
    core::append_json_key(out_, name, first_);
    first_ = false;
    return out_;
  }

  void null(std::string_view name) { key(name) += std::string_view("null"); }
  void text(std::string_view name, std::string_view value) {
    core::append_json_string(key(name), value);
  }
  void number(std::string_view name, double value) { core::append_json_number(key(name), value); }
  template <std::integral Integer>
  void integer(std::string_view name, Integer value) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    key(name).append(buffer, static_cast<std::size_t>(written.ptr - buffer));
  }
  void boolean(std::string_view name, bool value) {
    key(name) += value ? std::string_view("true") : std::string_view("false");
  }
  void datetime(std::string_view name, core::DateTime value) {
    append_json_datetime(key(name), value);
  }
  void value(std::string_view name, const nlohmann::json& value) {
    core::append_json(key(name), value);
  }

  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    value ? text(name, *value) : null(name);
  }
  void optional_number(std::string_view name, const std::optional<double>& value) {
    value ? number(name, *value) : null(name);
  }
  template <std::integral Integer>
  void optional_integer(std::string_view name, const std::optional<Integer>& value) {
    value ? integer(name, *value) : null(name);
  }
  void optional_boolean(std::string_view name, const std::optional<bool>& value) {
    value ? boolean(name, *value) : null(name);
  }
  void optional_datetime(std::string_view name, const std::optional<core::DateTime>& value) {
    value ? datetime(name, *value) : null(name);
  }

 private:
  std::string& out_;
  std::string_view last_key_;
  bool first_ = true;
};

// `records` as a JSON array, each element appended by `write(out, record)`.
template <typename Record, typename Write>
void append_array(std::string& out, const std::vector<Record>& records, Write write) {
  core::append_json_array(out, records, write);
}

inline void append_texts(std::string& out, const std::vector<std::string>& texts) {
  append_array(out, texts,
               [](std::string& o, const std::string& text) { core::append_json_string(o, text); });
}

}  // namespace quorvelin::engines
