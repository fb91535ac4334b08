#pragma once
// The largest file the application takes, whether the page uploads it to the browser host or a
// command reads it by its path: one hundred million bytes, a file of exactly this size included.
// The hosts hand it to the page with the start-up script, so the page checks the same figure.

#include <cstdint>

namespace quorvelin::core {

inline constexpr std::uint64_t MAX_FILE_SIZE_BYTES = 100'000'000;

}  // namespace quorvelin::core
