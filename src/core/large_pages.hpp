#pragma once
// Large pages for large buffers.
//
// Engine results are tens of megabytes written once, front to back, into fresh memory (the
// host returns freed memory to the system after a large run). On the usual 4 KiB pages the
// first write into each page traps into the system: 17,500 times for a 72 MB result text, a
// third of the time it takes to write it. On 2 MiB pages it is 36 times.
// Where the system gives large pages only on request (Linux's transparent huge pages in their
// "madvise" mode), this asks for them; elsewhere it does nothing.

#include <cstddef>
#include <string>

namespace quorvelin::core {

// Asks for the whole 2 MiB pages within [data, data + bytes) to be backed by large pages. Only
// advice: the memory is the caller's as before, and a refusal is not an error.
void advise_large_pages(const void* data, std::size_t bytes);

// An empty text with room for `bytes`, that room advised onto large pages: the buffer a large
// result is written into front to back.
std::string large_text_buffer(std::size_t bytes);

}  // namespace quorvelin::core
