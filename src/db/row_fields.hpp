#pragma once
// A stored row whose columns are its declared fields (core/record_fields.hpp), in record
// order: the column list, the placeholders, the binds and the row reader all come from that
// one declaration, so they cannot disagree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {
namespace row_fields_detail {

template <typename Row>
constexpr std::size_t column_list_size() {
  std::size_t size = 0;
  for (const std::string_view name : core::field_names<Row>()) size += name.size() + 2;
  return size - 2;
}

template <typename Row>
constexpr auto column_list_text() {
  std::array<char, column_list_size<Row>()> text{};
  std::size_t at = 0;
  for (const std::string_view name : core::field_names<Row>()) {
    if (at > 0) {
      text[at++] = ',';
      text[at++] = ' ';
    }
    for (const char c : name) text[at++] = c;
  }
  return text;
}

template <typename Row>
inline constexpr auto column_list_storage = column_list_text<Row>();

template <typename T>
T read_column(RowReader& reader) {
  if constexpr (std::is_same_v<T, std::string>) {
    return reader.text();
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return reader.optional_text();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return reader.int64();
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return reader.int32();
  } else if constexpr (std::is_same_v<T, double>) {
    return reader.real();
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return reader.optional_real();
  } else if constexpr (std::is_same_v<T, bool>) {
    return reader.flag();
  } else {
    static_assert(std::is_same_v<T, std::optional<bool>>, "a column of an unsupported type");
    return reader.optional_flag();
  }
}

}  // namespace row_fields_detail

// "a, b, c": the row's field names in record order.
template <typename Row>
inline constexpr std::string_view column_list{row_fields_detail::column_list_storage<Row>.data(),
                                              row_fields_detail::column_list_storage<Row>.size()};

// "?1, ?2, ..., ?N", one placeholder per field.
template <typename Row>
std::string placeholder_list() {
  std::string text;
  for (std::size_t i = 1; i <= core::field_count_v<Row>; ++i) {
    if (i > 1) text += ", ";
    text += '?' + std::to_string(i);
  }
  return text;
}

// Binds each field to the placeholder of its position. Texts are bound where they are, not
// copied, so `row` must outlive the statement's execution.
template <typename Row>
std::expected<void, core::AppError> bind_fields_borrowed(Statement& statement, const Row& row) {
  return std::apply(
      [&](const auto&... field) { return statement.bind_all_borrowed(row.*(field.member)...); },
      core::fields_of<Row>());
}

// The row of the statement's current result, its columns read in field order.
template <typename Row>
SqlResult<Row> read_fields(const Statement& statement) {
  RowReader reader(statement);
  Row row;
  core::for_each_field(row, [&](std::string_view, auto& member) {
    member = row_fields_detail::read_column<std::remove_cvref_t<decltype(member)>>(reader);
  });
  return reader.done(std::move(row));
}

}  // namespace quorvelin::db
