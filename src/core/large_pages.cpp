/*
 * Shrinks a buffer to the whole 2 MiB pages inside it and passes that range to madvise.
 */
#include "core/large_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace quorvelin::core {

void advise_large_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down: 5 MiB at address 3 MiB gives 4 to 8 MiB, and a buffer
  // holding no whole page gives no range.
  const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (start + bytes) & ~(large_page - 1);
  if (last > first) {
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
}

std::string large_text_buffer(std::size_t bytes) {
  std::string buffer;
  buffer.reserve(bytes);
  advise_large_pages(buffer.data(), buffer.capacity());
  return buffer;
}

}  // namespace quorvelin::core
