#include "core/uuid.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include <uuid/uuid.h>

namespace quorvelin::core {
namespace {

// Random bytes drawn from the kernel a page at a time: an import makes a UUID for each of
// hundreds of thousands of rows, and one system call per UUID (as libuuid makes, with its
// own mixing on top) costs seconds. The pool is per thread and is dropped in a forked child,
// so no two processes or threads ever hand out the same bytes.
class RandomPool {
 public:
  // Fills `out` with 16 fresh bytes; false when the kernel source cannot be read.
  bool take(unsigned char* out) {
    if (owner_ != ::getpid()) {
      used_ = bytes_.size();
      owner_ = ::getpid();
    }
    if (used_ + 16 > bytes_.size() && !refill()) return false;
    for (std::size_t index = 0; index < 16; ++index) out[index] = bytes_[used_ + index];
    used_ += 16;
    return true;
  }

 private:
  bool refill() {
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
      const ssize_t got = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      filled += static_cast<std::size_t>(got);
    }
    used_ = 0;
    return true;
  }

  std::array<unsigned char, 4096> bytes_{};
  std::size_t used_ = bytes_.size();
  pid_t owner_ = 0;
};

thread_local RandomPool pool;

}  // namespace

std::string new_uuid_v4() {
  uuid_t bytes;
  if (pool.take(bytes)) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(bytes);
  }
  char text[37];
  uuid_unparse_lower(bytes, text);
  return std::string(text, 36);
}

}  // namespace quorvelin::core
