#pragma once
// An open-addressing map from activity id to a dense number, for the engines' hot lookups.
// The ids are copied into one contiguous buffer, so a lookup touches the slot table and that
// buffer only, never the records the ids came from.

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

  // The number of `id`, numbering new ids 0, 1, 2 ... in order of first insertion; `inserted`
  // tells whether the id was new.
  std::uint32_t insert(std::string_view id, bool& inserted);
  std::optional<std::uint32_t> find(std::string_view id) const;
  std::size_t size() const { return offsets_.size(); }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number_plus_one = 0;  // 0: empty
  };

  std::string_view key(std::uint32_t number) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::string keys_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> lengths_;
};

}  // namespace quorvelin::engines
