#pragma once
// Identical requests in flight share one computation and one run: a request that arrives while
// the same request (engine, ids and parameter text, byte for byte) is computing waits for that
// computation's answer instead of starting its own. Requests that differ in any of these, the
// parameter text included, never share.

#include <functional>
#include <string_view>

#include "services/engine_step.hpp"
#include "services/run_store.hpp"

namespace quorvelin::services {

// The answer of `compute` for this request, or, when an identical request is computing
// already, that request's answer once it is done: the same run, stored once.
StoredRun share_identical_request(std::string_view engine_name, const EngineRun& run,
                                  const std::function<StoredRun()>& compute);

}  // namespace quorvelin::services
