#pragma once
// The bytes a cached value holds, counted from its record's declared fields
// (core/record_fields.hpp), so that a member added to a record is counted without anyone
// remembering to: a member of a type this cannot count fails to build.
//
// The count is an estimate of the heap the value owns: a text's allocation (a short one lives
// inside the string itself), a vector's capacity with each element's own heap, a tree node of
// about four words per map entry. Values whose type holds no heap (numbers, enums, dates) add
// nothing beyond the space their record already counts.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "core/record_fields.hpp"

namespace quorvelin::services {

template <typename Value>
std::size_t heap_bytes(const Value& value);

namespace record_bytes_detail {

template <typename T>
inline constexpr bool is_map_v = false;
template <typename Key, typename Mapped, typename Compare, typename Allocator>
inline constexpr bool is_map_v<std::map<Key, Mapped, Compare, Allocator>> = true;

// A red-black tree node: its value beside a colour and three links.
constexpr std::size_t tree_node_overhead = 4 * sizeof(void*);

template <typename T>
inline constexpr bool always_false_v = false;

}  // namespace record_bytes_detail

// The heap bytes `value` owns (not counting sizeof(value) itself).
template <typename Value>
std::size_t heap_bytes(const Value& value) {
  using namespace record_bytes_detail;
  if constexpr (std::is_same_v<Value, std::string>) {
    return value.capacity() > std::string().capacity() ? value.capacity() + 1 : 0;
  } else if constexpr (core::is_optional_v<Value>) {
    return value ? heap_bytes(*value) : 0;
  } else if constexpr (core::is_vector_v<Value>) {
    std::size_t bytes = value.capacity() * sizeof(typename Value::value_type);
    for (const auto& element : value) bytes += heap_bytes(element);
    return bytes;
  } else if constexpr (is_map_v<Value>) {
    std::size_t bytes = value.size() * (sizeof(typename Value::value_type) + tree_node_overhead);
    for (const auto& [key, mapped] : value) bytes += heap_bytes(key) + heap_bytes(mapped);
    return bytes;
  } else if constexpr (core::HasFields<Value>) {
    std::size_t bytes = 0;
    core::for_each_field(
        value, [&](std::string_view, const auto& member) { bytes += heap_bytes(member); });
    return bytes;
  } else if constexpr (std::is_trivially_copyable_v<Value>) {
    return 0;
  } else {
    static_assert(always_false_v<Value>, "declare the record's fields() to count its bytes");
  }
}

// What a cache counts for a value: the value itself and the heap it owns.
template <typename Value>
std::size_t entry_bytes(const Value& value) {
  return sizeof(Value) + heap_bytes(value);
}

}  // namespace quorvelin::services
