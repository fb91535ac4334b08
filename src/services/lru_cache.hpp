#pragma once
// A cache of values of a few kinds, least recently used first out, within one bound of counted
// bytes. An entry is found by its kind (its value type) and an id, so values of one kind are
// never read as another; each entry also names the project whose deletion removes it. Every
// member holds the cache's own mutex only for its look-up or its bookkeeping (find_or_make
// makes its value outside it), and the cache never takes the database connection, so callers
// may use it while they hold the connection.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "services/record_bytes.hpp"

namespace quorvelin::services {

// A value made for a cache and the project whose deletion removes it.
template <typename Value>
struct MadeValue {
  Value value;
  std::string project_id;
};

// Values a cache no longer holds, of whatever kind, for their last holder to free.
using DroppedValues = std::vector<std::shared_ptr<const void>>;

// The bound a cache reads from the environment setting `name`: a whole number of bytes, or
// `fallback` when it is unset or not such a number.
std::size_t cache_bound_setting(const char* name, std::size_t fallback);

template <typename... Kinds>
class LruCache {
 public:
  explicit LruCache(std::size_t bound_bytes) : bound_bytes_(bound_bytes) {}

  // The value of this kind under the id, now the most recently used; null when not cached.
  template <typename Value>
  std::shared_ptr<const Value> find(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto found = by_key_.find(key_of<Value>(id));
    if (found == by_key_.end()) return nullptr;
    recent_.splice(recent_.begin(), recent_, found->second);
    return std::get<std::shared_ptr<const Value>>(found->second->value);
  }

  // The count of drops so far: values made before a later drop are not kept (see keep).
  std::uint64_t drops() {
    std::lock_guard lock(mutex_);
    return drops_;
  }

  // Keeps a freshly made value, counting entry_bytes(*value), unless a project was dropped
  // while it was made (it might belong to it), it exceeds the whole bound, or another run kept
  // the id meanwhile. Evicts the least recently used entries until the rest fit.
  template <typename Value>
  void keep(const std::string& id, const std::string& project_id,
            std::shared_ptr<const Value> value, std::uint64_t drops_before_make) {
    const std::size_t bytes = entry_bytes(*value);
    std::lock_guard lock(mutex_);
    std::string key = key_of<Value>(id);
    if (drops_ != drops_before_make || bytes > bound_bytes_ || by_key_.contains(key)) return;
    recent_.push_front({std::move(key), project_id, std::move(value), bytes});
    by_key_.emplace(recent_.front().key, recent_.begin());
    held_bytes_ += bytes;
    while (held_bytes_ > bound_bytes_) forget(std::prev(recent_.end()));
  }

  // The value of this kind under the id: the cached one, else the one `make` answers
  // (std::expected<MadeValue<Value>, core::AppError>), which is then kept.
  template <typename Value, typename Make>
  std::expected<std::shared_ptr<const Value>, core::AppError> find_or_make(const std::string& id,
                                                                           Make make) {
    if (auto cached = find<Value>(id)) return cached;
    const std::uint64_t drops_before_make = drops();
    std::expected<MadeValue<Value>, core::AppError> made = make();
    if (!made) return std::unexpected(std::move(made.error()));
    auto shared = std::make_shared<const Value>(std::move(made->value));
    keep<Value>(id, made->project_id, shared, drops_before_make);
    return shared;
  }

  // Forgets the entries of the project and hands their values over, so that the caller frees
  // them where it holds no lock and keeps no one waiting: a large period's rows take tens of
  // milliseconds to free.
  DroppedValues drop_project(const std::string& project_id) {
    DroppedValues dropped;
    std::lock_guard lock(mutex_);
    ++drops_;
    for (auto entry = recent_.begin(); entry != recent_.end();) {
      const auto next = std::next(entry);
      if (entry->project_id == project_id) {
        dropped.push_back(
            std::visit([](auto& value) -> std::shared_ptr<const void> { return std::move(value); },
                       entry->value));
        forget(entry);
      }
      entry = next;
    }
    return dropped;
  }

  // The counted bytes of the entries kept.
  std::size_t held_bytes() {
    std::lock_guard lock(mutex_);
    return held_bytes_;
  }

 private:
  struct Entry {
    std::string key;
    std::string project_id;
    std::variant<std::shared_ptr<const Kinds>...> value;
    std::size_t bytes;
  };
  using Position = typename std::list<Entry>::iterator;

  // The kind's place among Kinds, in front of the id: one key space per kind.
  template <typename Value>
  static std::string key_of(const std::string& id) {
    static_assert((std::is_same_v<Value, Kinds> || ...), "not a kind of this cache");
    constexpr std::size_t kind = [] {
      constexpr bool matches[] = {std::is_same_v<Value, Kinds>...};
      std::size_t index = 0;
      while (!matches[index]) ++index;
      return index;
    }();
    std::string key(1, static_cast<char>('0' + kind));
    key += id;
    return key;
  }

  void forget(Position entry) {
    held_bytes_ -= entry->bytes;
    by_key_.erase(entry->key);
    recent_.erase(entry);
  }

  const std::size_t bound_bytes_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string, Position> by_key_;
  std::size_t held_bytes_ = 0;
  std::uint64_t drops_ = 0;
};

}  // namespace quorvelin::services
