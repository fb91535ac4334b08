/*
 * Reads a cache's byte bound from the environment.
 */
#include "services/lru_cache.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorvelin::services {

std::size_t cache_bound_setting(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const char* end = text + std::strlen(text);
  std::size_t value = 0;
  const auto [stop, failure] = std::from_chars(text, end, value);
  // The whole text must be digits that fit: "12MB" stops early and gives the fallback, while "0"
  // gives 0.
  if (failure != std::errc() || stop != end) return fallback;
  return value;
}

}  // namespace quorvelin::services
