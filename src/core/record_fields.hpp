#pragma once
// How a record declares its fields, once, for every reader, writer and debug text that walks
// them: a static `fields()` giving a tuple of core::field(name, &Record::member) in record
// order.
//
//   struct DateRange {
//     std::optional<std::string> start;
//     std::optional<std::string> end;
//     static constexpr auto fields() {
//       return std::tuple{core::field("start", &DateRange::start),
//                         core::field("end", &DateRange::end)};
//     }
//   };
//
// A record without `fields()` has none (a unit variant). A field whose member is a
// std::optional may be left out of an object; every other field is required.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvelin::core {

template <typename Record, typename Member>
struct Field {
  std::string_view name;
  Member Record::*member;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member};
}

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_vector_v = false;
template <typename T, typename Allocator>
inline constexpr bool is_vector_v<std::vector<T, Allocator>> = true;

template <typename Record>
concept HasFields = requires {
  Record::fields();
};

template <typename Record>
constexpr auto fields_of() {
  if constexpr (HasFields<Record>) {
    return Record::fields();
  } else {
    return std::tuple<>{};
  }
}

template <typename Record>
inline constexpr std::size_t field_count_v = std::tuple_size_v<decltype(fields_of<Record>())>;

// The field names, in record order.
template <typename Record>
constexpr std::array<std::string_view, field_count_v<Record>> field_names() {
  return std::apply(
      [](const auto&... entry) {
        return std::array<std::string_view, sizeof...(entry)>{entry.name...};
      },
      fields_of<Record>());
}

// Whether each field must be present in an object, in record order.
template <typename Record>
constexpr std::array<bool, field_count_v<Record>> required_fields() {
  return std::apply(
      [](const auto&... entry) {
        return std::array<bool, sizeof...(entry)>{!is_optional_v<
            std::remove_cvref_t<decltype(std::declval<Record&>().*(entry.member))>>...};
      },
      fields_of<Record>());
}

// Calls visit(name, member) for each field of `record` in record order.
template <typename Record, typename Visit>
void for_each_field(Record& record, Visit&& visit) {
  std::apply([&](const auto&... entry) { (visit(entry.name, record.*(entry.member)), ...); },
             fields_of<std::remove_const_t<Record>>());
}

// Calls visit(member) for the field at `index` (below field_count_v) and gives its result.
template <typename Result, typename Record, typename Visit>
Result visit_field(Record& record, std::size_t index, Visit&& visit) {
  constexpr auto fields = fields_of<Record>();
  Result result{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (result = visit(record.*(std::get<I>(fields).member)), true) : false) ||
           ...);
  }
  (std::make_index_sequence<field_count_v<Record>>{});
  return result;
}

}  // namespace quorvelin::core
