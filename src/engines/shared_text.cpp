#include "engines/shared_text.hpp"

#include <cassert>
#include <ostream>

namespace quorvelin::engines {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  auto block = std::make_shared<const std::string>(text);
  text_ = *block;
  block_ = std::move(block);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

std::size_t SharedTextBlock::append(std::string_view text) {
  assert(block_->size() + text.size() <= block_->capacity());
  const std::size_t at = block_->size();
  block_->append(text);
  return at;
}

}  // namespace quorvelin::engines
