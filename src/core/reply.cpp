/*
 * Makes reply ids and writes the separator and key ahead of each member's value.
 */
#include "core/reply.hpp"

#include "core/uuid.hpp"

namespace quorvelin::core {

std::string new_request_id() { return "req_" + new_uuid_v4(); }

void ObjectWriter::write_key(std::string_view key) {
  // The comma leads each later key, so finish() has no trailing one to remove.
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, key);
  out_ += ':';
}

}  // namespace quorvelin::core
