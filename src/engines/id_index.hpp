#pragma once
// An open-addressing map from activity id to a dense number, for the engines' hot lookups.
// The ids are copied into one contiguous buffer, so a lookup touches the slot table and that
// buffer only, never the records the ids came from. For long runs of lookups, the hash of an
// id can be taken once and its slot and bytes fetched ahead (`hash_of`, `prefetch_slot`,
// `prefetch_key`), so that the waits for memory of several lookups overlap.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelin::engines {

class IdIndex {
 public:
  // Room for `expected` ids without growing.
  explicit IdIndex(std::size_t expected);

  static std::uint64_t hash_of(std::string_view id);

  // The number of `id`, numbering new ids 0, 1, 2 ... in order of first insertion; `inserted`
  // tells whether the id was new.
  std::uint32_t insert(std::string_view id, bool& inserted) {
    return insert(id, hash_of(id), inserted);
  }
  // `hash` is hash_of(id).
  std::uint32_t insert(std::string_view id, std::uint64_t hash, bool& inserted);
  std::optional<std::uint32_t> find(std::string_view id) const { return find(id, hash_of(id)); }
  // `hash` is hash_of(id).
  std::optional<std::uint32_t> find(std::string_view id, std::uint64_t hash) const;
  // Asks for the first slot of `hash` to be fetched, then (once it is near) the bytes of the
  // id that slot holds.
  void prefetch_slot(std::uint64_t hash) const;
  void prefetch_key(std::uint64_t hash) const;
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number_plus_one = 0;  // 0: empty
    std::uint32_t offset = 0;           // of the id in keys_
    std::uint32_t length = 0;
  };

  bool holds(const Slot& slot, std::uint32_t short_hash, std::string_view id) const {
    return slot.hash == short_hash &&
           std::string_view(keys_).substr(slot.offset, slot.length) == id;
  }
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::string keys_;
  std::size_t count_ = 0;
};

}  // namespace quorvelin::engines
