/*
 * Builds a hash table of compressed files in which each path has a slot of its own. Paths and
 * streams are all stored first, because the slots point into them; then seeds are tried from 0
 * until no two paths share a slot.
 */
#include "asset_table_support.hpp"

#include <algorithm>

#include <brotli/encode.h>

namespace quorvelin::testing {
namespace {

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  // The encoder takes the buffer's capacity in size and leaves the compressed length there.
  out.resize(size);
  return out;
}

}  // namespace

TestAssets::TestAssets(const std::map<std::string, std::string>& files,
                       const std::vector<std::string>& corrupt) {
  for (const auto& [path, contents] : files) {
    paths_.push_back(path);
    const bool broken = std::find(corrupt.begin(), corrupt.end(), path) != corrupt.end();
    streams_.push_back(broken ? std::string("\xff\xff\xff\xff", 4) : compress(contents));
  }
  // A power of two, so that size - 1 works as a bit mask, and at least twice the path count: 6
  // paths give 16 slots.
  std::size_t size = 2;
  while (size < 2 * paths_.size()) size *= 2;
  for (;; ++seed_) {
    std::vector<shell::EmbeddedAsset> slots(size);
    bool clash = false;
    for (std::size_t i = 0; i < paths_.size() && !clash; ++i) {
      auto& slot = slots[shell::asset_slot_hash(seed_, paths_[i]) & (size - 1)];
      clash = !slot.path.empty();
      slot = {paths_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()),
              streams_[i].size()};
    }
    if (!clash) {
      slots_ = std::move(slots);
      return;
    }
  }
}

}  // namespace quorvelin::testing
