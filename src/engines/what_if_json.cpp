// The stored form of the what-if result: compact JSON text with the critical-path text
// spliced in from its own writer.

#include "engines/what_if.hpp"

#include <string>

#include "core/large_pages.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {

std::expected<std::string, std::string> WhatIfResult::serialize_text() const {
  auto cpm_text = modified_cpm_result.serialize();
  if (!cpm_text) return std::unexpected(std::move(cpm_text.error()));
  // Everything but the critical-path text, which belongs at `cpm_at`. An activity delta with
  // 36-character ids takes about 440 bytes.
  std::string frame =
      core::large_text_buffer(640 * (delta.activity_deltas.size() + delta.added_activities.size() +
                                     delta.removed_activities.size()) +
                              65536);
  std::size_t cpm_at = 0;
  {
    ObjectText o(frame);
    append_result_record(o.key("delta"), delta);
    cpm_at = o.key("modified_cpm_result").size();
    append_result_record(o.key("performance"), performance);
    append_result_record(o.key("scenario_definition"), scenario_definition);
    append_result_value(o.key("warnings"), warnings);
  }
  // The critical-path text's own buffer usually has room for the rest: moving tens of megabytes
  // up in place costs less than copying them into fresh memory.
  std::string& cpm = *cpm_text;
  if (cpm.capacity() >= cpm.size() + frame.size()) {
    cpm.insert(0, frame, 0, cpm_at);
    cpm.append(frame, cpm_at);
    return std::move(cpm);
  }
  std::string out = core::large_text_buffer(cpm.size() + frame.size());
  out.append(frame, 0, cpm_at);
  out += cpm;
  out.append(frame, cpm_at);
  return out;
}

}  // namespace quorvelin::engines
