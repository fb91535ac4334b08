#pragma once
// The run_engine command: runs one analysis engine over a stored period and answers with the
// stored run. The stored result text is spliced into the reply as it stands, so the reply's
// `result` and the engine_runs row's `result` are the same bytes.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::commands {

struct RunEngineRequest {
  std::string engine_name;
  std::string project_id;
  std::string period_id;
  // JSON text of the engine's parameter object; absent and null both mean none was sent.
  std::optional<std::string> parameters;

  static constexpr std::string_view record_name = "RunEngineRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("engine_name", &RunEngineRequest::engine_name),
                      core::field("project_id", &RunEngineRequest::project_id),
                      core::field("period_id", &RunEngineRequest::period_id),
                      core::field("parameters", &RunEngineRequest::parameters)};
  }
};

struct RunEngineResponse {
  std::string request_id;
  std::string engine_run_id;
  std::string engine_name;
  std::string project_id;
  std::string period_id;
  // Compact JSON text, written unchanged: the stored run's own, shared rather than copied.
  std::shared_ptr<const std::string> result;
  std::int64_t duration_ms = 0;
  std::string executed_at;

  void write(core::ObjectWriter& out) const;
};

// Runs the engine named by the request and stores the run (services::execute_engine).
std::expected<RunEngineResponse, core::AppError> run_engine(RunEngineRequest request);

}  // namespace quorvelin::commands
