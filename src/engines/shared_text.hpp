#pragma once
// An immutable text that may share its bytes with the other texts of one engine result.
//
// A CPM result holds hundreds of thousands of texts, many of them the same bytes again (the
// predecessor id of every driving link, the calendar id of every row). The run writes each of
// them once into one block, and every text keeps that block alive: building the rows costs no
// allocation per text, and a text copied out of a result stays valid after the result is gone.
// A text made from anything else gets a block of its own. A text is two words, a counted
// reference to its block and its place there, since rows hold several each.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace quorvelin::engines {

class SharedText {
 public:
  // Bytes shared by texts, freed with the last of them. Texts of one result may be copied in
  // several threads, so the count is atomic.
  struct Block {
    std::atomic<std::size_t> references{1};
    std::string bytes;
  };

  SharedText() = default;
  SharedText(std::string_view text);
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  // `offset` and `length` lie within the block's bytes; the text takes a reference of its own.
  SharedText(Block* block, std::size_t offset, std::size_t length);
  SharedText(const SharedText& other) noexcept
      : block_(other.block_), offset_(other.offset_), length_(other.length_) {
    retain();
  }
  SharedText(SharedText&& other) noexcept
      : block_(other.block_), offset_(other.offset_), length_(other.length_) {
    other.block_ = nullptr;
    other.offset_ = other.length_ = 0;
  }
  SharedText& operator=(SharedText other) noexcept {
    std::swap(block_, other.block_);
    std::swap(offset_, other.offset_);
    std::swap(length_, other.length_);
    return *this;
  }
  ~SharedText() { release(block_); }

  std::string_view view() const {
    return block_ == nullptr ? std::string_view()
                             : std::string_view(block_->bytes.data() + offset_, length_);
  }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }

  static void release(Block* block) {
    if (block != nullptr && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete block;
    }
  }

 private:
  void retain() const {
    if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
  }

  Block* block_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t length_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// Collects texts into one block; the texts it hands out stay valid as long as any of them
// lives. Reserve the whole size first: the block must never move.
class SharedTextBlock {
 public:
  explicit SharedTextBlock(std::size_t bytes);
  SharedTextBlock(const SharedTextBlock&) = delete;
  SharedTextBlock& operator=(const SharedTextBlock&) = delete;
  ~SharedTextBlock() { SharedText::release(block_); }

  // Appends `text` and tells where it starts.
  std::size_t append(std::string_view text);
  // The bytes at `offset` that an append wrote.
  std::string_view view(std::size_t offset, std::size_t length) const {
    return std::string_view(block_->bytes).substr(offset, length);
  }
  SharedText text(std::size_t offset, std::size_t length) const {
    return SharedText(block_, offset, length);
  }

 private:
  SharedText::Block* block_;
};

}  // namespace quorvelin::engines
