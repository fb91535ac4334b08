/*
 * Passes an engine request to the service layer and builds the command's reply from the run it
 * returns. The result text is shared with that run and written as raw JSON, so it must already be
 * valid JSON.
 */
#include "commands/engine.hpp"

#include <utility>

#include "services/engine_orchestration.hpp"

namespace quorvelin::commands {

// Dereferences `result` unchecked, so it must be set first; a default-constructed response holds a
// null pointer.
void RunEngineResponse::write(core::ObjectWriter& out) const {
  out.field("request_id", request_id)
      .field("engine_run_id", engine_run_id)
      .field("engine_name", engine_name)
      .field("project_id", project_id)
      .field("period_id", period_id)
      .field("result", core::RawJson{*result})
      .field("duration_ms", duration_ms)
      .field("executed_at", executed_at);
}

std::expected<RunEngineResponse, core::AppError> run_engine(RunEngineRequest request) {
  // Copied because the request's own string is moved away in the next call.
  std::string period_id = request.period_id;
  auto run = services::execute_engine(std::move(request.engine_name), std::move(request.project_id),
                                      std::move(request.period_id), std::move(request.parameters));
  if (!run) return std::unexpected(std::move(run.error()));
  const db::EngineRunRow& stored = **run;
  RunEngineResponse response;
  response.engine_run_id = stored.id;
  response.engine_name = stored.engine_name;
  response.project_id = stored.project_id;
  response.period_id = std::move(period_id);
  // Points at the row's text but shares ownership of the whole run, keeping the row alive as long
  // as the reply.
  response.result = std::shared_ptr<const std::string>(*run, &stored.result);
  response.duration_ms = stored.duration_ms;
  response.executed_at = stored.executed_at;
  // Made last, once the run is stored.
  response.request_id = core::new_request_id();
  return response;
}

}  // namespace quorvelin::commands
