#include "engines/id_index.hpp"

#include <functional>

namespace quorvelin::engines {
namespace {

std::size_t slot_count_for(std::size_t ids) {
  std::size_t count = 16;
  while (count < ids * 2) count *= 2;
  return count;
}

std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

IdIndex::IdIndex(std::size_t expected)
    : slots_(slot_count_for(expected)), mask_(slots_.size() - 1) {
  offsets_.reserve(expected);
  lengths_.reserve(expected);
}

std::string_view IdIndex::key(std::uint32_t number) const {
  return std::string_view(keys_).substr(offsets_[number], lengths_[number]);
}

std::uint32_t IdIndex::insert(std::string_view id, bool& inserted) {
  if ((offsets_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = hash_of(id);
  const auto short_hash = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.number_plus_one == 0) {
      const auto number = static_cast<std::uint32_t>(offsets_.size());
      offsets_.push_back(static_cast<std::uint32_t>(keys_.size()));
      lengths_.push_back(static_cast<std::uint32_t>(id.size()));
      keys_.append(id);
      slot = {short_hash, number + 1};
      inserted = true;
      return number;
    }
    if (slot.hash == short_hash && key(slot.number_plus_one - 1) == id) {
      inserted = false;
      return slot.number_plus_one - 1;
    }
  }
}

std::optional<std::uint32_t> IdIndex::find(std::string_view id) const {
  const std::uint64_t hash = hash_of(id);
  const auto short_hash = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.number_plus_one == 0) return std::nullopt;
    if (slot.hash == short_hash && key(slot.number_plus_one - 1) == id) {
      return slot.number_plus_one - 1;
    }
  }
}

void IdIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.number_plus_one == 0) continue;
    const std::uint64_t hash = hash_of(key(slot.number_plus_one - 1));
    std::size_t i = hash & mask_;
    while (slots_[i].number_plus_one != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

}  // namespace quorvelin::engines
