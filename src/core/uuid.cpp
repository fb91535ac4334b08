#include "core/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include <uuid/uuid.h>

namespace quorvelin::core {
namespace {

// An import makes hundreds of thousands of ids; asking the kernel for 16 bytes each time
// costs more than writing the rows. Each thread draws from the system's random source in
// blocks and hands out 16 bytes per id.
class RandomBlock {
 public:
  bool next(std::array<std::uint8_t, 16>& out) {
    if (used_ + out.size() > filled_ && !refill()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[used_ + i];
    used_ += out.size();
    return true;
  }

 private:
  bool refill() {
    const ssize_t got = getrandom(bytes_.data(), bytes_.size(), 0);
    if (got < static_cast<ssize_t>(16)) return false;
    filled_ = static_cast<std::size_t>(got);
    used_ = 0;
    return true;
  }

  std::array<std::uint8_t, 4096> bytes_{};
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
};

using UuidBytes = std::array<std::uint8_t, 16>;

UuidBytes new_uuid_v4_bytes() {
  thread_local RandomBlock block;
  UuidBytes bytes{};
  if (!block.next(bytes)) {
    // The kernel source failed: libuuid has its own fallbacks.
    uuid_generate_random(bytes.data());
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string uuid_text(const UuidBytes& bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::string new_uuid_v4() { return uuid_text(new_uuid_v4_bytes()); }

// Lower-case hex digits keep the order of the bytes, so sorting the bytes sorts the texts.
std::vector<std::string> new_uuids_v4_ascending(std::size_t count) {
  std::vector<UuidBytes> raw(count);
  for (auto& bytes : raw) bytes = new_uuid_v4_bytes();
  std::sort(raw.begin(), raw.end());
  std::vector<std::string> ids;
  ids.reserve(count);
  for (const auto& bytes : raw) ids.push_back(uuid_text(bytes));
  return ids;
}

}  // namespace quorvelin::core
