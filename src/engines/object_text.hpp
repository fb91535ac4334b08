#pragma once
// The one way engine results are written: as text, once, rather than built as a tree (results
// reach 100,000 activities), every object's keys in ascending byte order and every absent
// optional value as null. A record that declares its fields (core/record_fields.hpp) is written
// from them by append_result_record, its keys put in order whatever order they are declared
// in; ObjectText writes an object member by member where a writer is tuned by hand.

#include <array>
#include <cassert>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_writer.hpp"
#include "core/record_fields.hpp"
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

  template <std::convertible_to<std::string_view> Text>
  void optional_text(std::string_view name, const std::optional<Text>& value) {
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

namespace object_text_detail {

// The positions of Record's fields in ascending byte order of their names.
template <typename Record>
constexpr auto sorted_field_positions() {
  constexpr auto names = core::field_names<Record>();
  std::array<std::size_t, names.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t i = 1; i < order.size(); ++i) {
    for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  return order;
}

template <typename Record>
constexpr bool has_distinct_names() {
  constexpr auto names = core::field_names<Record>();
  constexpr auto order = sorted_field_positions<Record>();
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (names[order[i]] == names[order[i - 1]]) return false;
  }
  return true;
}

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_text_map = false;
template <typename Value>
inline constexpr bool is_text_map<std::map<std::string, Value>> = true;

}  // namespace object_text_detail

// Inlined into each record's writer: results hold millions of values, and a call for each
// one costs more than writing most of them.
template <typename T>
[[gnu::always_inline]] inline void append_result_value(std::string& out, const T& value);

// `record` as an object of its declared fields, keys in ascending byte order.
template <typename Record>
void append_result_record(std::string& out, const Record& record) {
  static constexpr auto fields = core::fields_of<Record>();
  static constexpr auto order = object_text_detail::sorted_field_positions<Record>();
  static_assert(object_text_detail::has_distinct_names<Record>(), "a key would stand twice");
  ObjectText o(out);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (append_result_value(o.key(std::get<order[I]>(fields).name),
                         record.*(std::get<order[I]>(fields).member)),
     ...);
  }
  (std::make_index_sequence<order.size()>{});
}

// One value of a result: texts, numbers (the shared number rule), booleans, date-times and
// dates ("%Y-%m-%d"), enums (as the text `enum_text(value)` gives, a function declared beside
// the enum), absent optional values as null, maps keyed by text as objects (std::map keeps
// its keys in byte order), other sequences as arrays, a record with an `append_result(out)`
// member (a tagged variant) by that member, and other records by their declared fields.
template <typename T>
[[gnu::always_inline]] inline void append_result_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, core::DateTime>) {
    append_json_datetime(out, value);
  } else if constexpr (std::is_same_v<T, core::Date>) {
    core::append_json_string(out, core::format_date(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    core::append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? std::string_view("true") : std::string_view("false");
  } else if constexpr (std::is_enum_v<T>) {
    core::append_json_string(out, enum_text(value));
  } else if constexpr (std::integral<T>) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
  } else if constexpr (std::floating_point<T>) {
    core::append_json_number(out, static_cast<double>(value));
  } else if constexpr (object_text_detail::is_optional<T>) {
    if (value) {
      append_result_value(out, *value);
    } else {
      out += std::string_view("null");
    }
  } else if constexpr (requires { value.append_result(out); }) {
    value.append_result(out);
  } else if constexpr (object_text_detail::is_text_map<T>) {
    ObjectText o(out);
    for (const auto& [key, member] : value) append_result_value(o.key(key), member);
  } else if constexpr (requires {
                         value.begin();
                         value.end();
                       }) {
    core::append_json_array(out, value, [](std::string& text, const auto& element) {
      append_result_value(text, element);
    });
  } else {
    static_assert(core::HasFields<T>, "a result value must be a supported type or a record");
    append_result_record(out, value);
  }
}

// The text of one result value (see append_result_value).
template <typename T>
std::string result_text(const T& value) {
  std::string out;
  append_result_value(out, value);
  return out;
}

}  // namespace quorvelin::engines
