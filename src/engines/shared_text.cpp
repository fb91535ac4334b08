/*
 * Keeps a text's bytes in a counted block, either one private to the text or one filled by appends
 * and then cut into texts by offset and length.
 */
#include "engines/shared_text.hpp"

#include <cassert>
#include <limits>
#include <ostream>

#include "core/large_pages.hpp"

namespace quorvelin::engines {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  assert(text.size() <= std::numeric_limits<std::uint32_t>::max());
  // A new block starts with a count of one, which is already this text's reference, so no retain()
  // follows.
  block_ = new Block{};
  block_->bytes = text;
  length_ = static_cast<std::uint32_t>(text.size());
}

SharedText::SharedText(Block* block, std::size_t offset, std::size_t length)
    : block_(block),
      offset_(static_cast<std::uint32_t>(offset)),
      length_(static_cast<std::uint32_t>(length)) {
  assert(offset + length <= block->bytes.size());
  retain();
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedTextBlock::SharedTextBlock(std::size_t bytes) : block_(new SharedText::Block{}) {
  assert(bytes <= std::numeric_limits<std::uint32_t>::max());
  block_->bytes.reserve(bytes);
  core::advise_large_pages(block_->bytes.data(), bytes);
}

std::size_t SharedTextBlock::append(std::string_view text) {
  // Growing past the reserve could move the bytes and leave the texts' earlier views dangling.
  assert(block_->bytes.size() + text.size() <= block_->bytes.capacity());
  const std::size_t at = block_->bytes.size();
  block_->bytes.append(text);
  return at;
}

}  // namespace quorvelin::engines
