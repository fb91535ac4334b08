#pragma once
#include <string>

namespace quorvelin::core {

// A random UUID v4 as 36 lower-case characters in the 8-4-4-4-12 form. Uses the system's
// random source; libuuid falls back to its own generator if that source is unavailable.
std::string new_uuid_v4();

}  // namespace quorvelin::core
