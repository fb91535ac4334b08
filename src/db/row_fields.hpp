#pragma once
// A stored row whose columns are its declared fields (core/record_fields.hpp), in record
// order: the column list, the placeholders, the binds and the row reader all come from that
// one declaration, so they cannot disagree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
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

// The text of a statement, held in a template argument so that the statement is put together
// at compile time.
template <std::size_t N>
struct SqlText {
  std::array<char, N - 1> chars{};
  constexpr SqlText(const char (&text)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
};

namespace row_fields_detail {

// Writes `lead`, the row's field names (each after `qualifier` and a dot, when it is not empty)
// separated by ", ", then a space and the pieces of `rest`, if any; with `out` null, only
// counts.
template <typename Row>
constexpr std::size_t write_columns(char* out, std::string_view lead, std::string_view qualifier,
                                    std::initializer_list<std::string_view> rest) {
  std::size_t at = 0;
  const auto put = [&](std::string_view text) {
    for (const char c : text) {
      if (out != nullptr) out[at] = c;
      ++at;
    }
  };
  put(lead);
  bool first = true;
  for (const std::string_view name : core::field_names<Row>()) {
    if (!first) put(", ");
    first = false;
    if (!qualifier.empty()) {
      put(qualifier);
      put(".");
    }
    put(name);
  }
  if (rest.size() > 0) put(" ");
  for (const std::string_view piece : rest) put(piece);
  return at;
}

template <typename Row, SqlText Lead, SqlText Qualifier, SqlText... Rest>
constexpr auto columns_text() {
  constexpr std::size_t size =
      write_columns<Row>(nullptr, Lead.view(), Qualifier.view(), {Rest.view()...});
  std::array<char, size> text{};
  write_columns<Row>(text.data(), Lead.view(), Qualifier.view(), {Rest.view()...});
  return text;
}

template <typename Row, SqlText Lead, SqlText Qualifier, SqlText... Rest>
inline constexpr auto columns_storage = columns_text<Row, Lead, Qualifier, Rest...>();

template <typename Row, SqlText Lead, SqlText Qualifier, SqlText... Rest>
inline constexpr std::string_view columns_view{
    columns_storage<Row, Lead, Qualifier, Rest...>.data(),
    columns_storage<Row, Lead, Qualifier, Rest...>.size()};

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
inline constexpr std::string_view column_list = row_fields_detail::columns_view<Row, "", "">;

// "SELECT a, b, c <rest...>": a statement reading the row's fields in record order, put
// together once, at compile time.
template <typename Row, SqlText... Rest>
inline constexpr std::string_view select_sql =
    row_fields_detail::columns_view<Row, "SELECT ", "", Rest...>;

// "SELECT t.a, t.b, t.c <rest...>", for a row read through a join that names its table `t`.
template <typename Row, SqlText Table, SqlText... Rest>
inline constexpr std::string_view select_sql_as =
    row_fields_detail::columns_view<Row, "SELECT ", Table, Rest...>;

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
