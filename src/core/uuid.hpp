#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace quorvelin::core {

// A random UUID v4 as 36 lower-case characters in the 8-4-4-4-12 form. Uses the system's
// random source; libuuid falls back to its own generator if that source is unavailable.
std::string new_uuid_v4();

// `count` new ids as new_uuid_v4 makes them, sorted ascending as text. Each is as random as
// any other; only the order in which they are handed out is chosen, so that rows given them in
// turn reach a table's key index in key order.
std::vector<std::string> new_uuids_v4_ascending(std::size_t count);

}  // namespace quorvelin::core
