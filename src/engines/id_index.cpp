/*
 * Numbers ids by linear probing in a table of slots, with the id bytes kept back to back in one
 * string. Insert and find start at the same slot for a hash and step forward until they meet the
 * id or an empty slot. That only ends because the table is never more than half full.
 */
#include "engines/id_index.hpp"

#include <functional>

namespace quorvelin::engines {
namespace {

// Doubles up to a power of two, as masking needs: 100 ids give 256 slots.
std::size_t slot_count_for(std::size_t ids) {
  std::size_t count = 16;
  while (count < ids * 2) count *= 2;
  return count;
}

// The high half, since the low bits already chose the slot.
std::uint32_t short_hash_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

IdIndex::IdIndex(std::size_t expected)
    : slots_(slot_count_for(expected)), mask_(slots_.size() - 1) {
  // Stored ids are 36-character UUIDs.
  keys_.reserve(expected * 36);
}

std::uint64_t IdIndex::hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::uint32_t IdIndex::insert(std::string_view id, std::uint64_t hash, bool& inserted) {
  // Checked before probing, even for a known id: once 16 slots hold eight ids, the next call
  // doubles them.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint32_t short_hash = short_hash_of(hash);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.number_plus_one == 0) {
      const auto number = static_cast<std::uint32_t>(count_++);
      slot = {short_hash, number + 1, static_cast<std::uint32_t>(keys_.size()),
              static_cast<std::uint32_t>(id.size())};
      keys_.append(id);
      inserted = true;
      return number;
    }
    if (holds(slot, short_hash, id)) {
      inserted = false;
      return slot.number_plus_one - 1;
    }
  }
}

std::optional<std::uint32_t> IdIndex::find(std::string_view id, std::uint64_t hash) const {
  const std::uint32_t short_hash = short_hash_of(hash);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.number_plus_one == 0) return std::nullopt;
    if (holds(slot, short_hash, id)) return slot.number_plus_one - 1;
  }
}

void IdIndex::prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

void IdIndex::prefetch_key(std::uint64_t hash) const {
  const Slot& slot = slots_[hash & mask_];
  if (slot.number_plus_one != 0) __builtin_prefetch(keys_.data() + slot.offset);
}

void IdIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.number_plus_one == 0) continue;
    // A slot keeps only half the hash, so the full one is taken again from the stored bytes.
    const std::uint64_t hash = hash_of(std::string_view(keys_).substr(slot.offset, slot.length));
    std::size_t i = hash & mask_;
    while (slots_[i].number_plus_one != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

}  // namespace quorvelin::engines
