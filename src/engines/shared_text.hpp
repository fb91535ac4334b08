#pragma once
// An immutable text that may share its bytes with the other texts of one engine result.
//
// A CPM result holds hundreds of thousands of texts, many of them the same bytes again (the
// predecessor id of every driving link, the calendar id of every row). The run writes each of
// them once into one block, and every text keeps that block alive: building the rows costs no
// allocation per text, and a text copied out of a result stays valid after the result is gone.
// A text made from anything else gets a block of its own.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace quorvelin::engines {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text);
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  // `text` must lie within `block`.
  SharedText(std::shared_ptr<const std::string> block, std::string_view text)
      : block_(std::move(block)), text_(text) {}

  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }
  operator std::string() const { return std::string(text_); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.text_ == b; }

 private:
  std::shared_ptr<const std::string> block_;
  std::string_view text_;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// Collects texts into one block; the texts it hands out stay valid as long as any of them
// lives. Reserve the whole size first: the block must never move.
class SharedTextBlock {
 public:
  explicit SharedTextBlock(std::size_t bytes) : block_(std::make_shared<std::string>()) {
    block_->reserve(bytes);
  }
  // Appends `text` and tells where it starts.
  std::size_t append(std::string_view text);
  // The bytes at `offset` that an append wrote.
  std::string_view view(std::size_t offset, std::size_t length) const {
    return std::string_view(*block_).substr(offset, length);
  }
  SharedText text(std::size_t offset, std::size_t length) const {
    return SharedText(block_, view(offset, length));
  }

 private:
  std::shared_ptr<std::string> block_;
};

}  // namespace quorvelin::engines
