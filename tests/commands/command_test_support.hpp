#pragma once
// Commands under test run exactly as the page reaches them: through the dispatcher, on the
// runtime's pools, against the process-wide connection. That slot is filled once per process,
// so every test shares one temporary database and keeps apart by its own fresh project ids.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/invocation_support.hpp"

namespace quorvelin::testing {

// Fills the connection slot with a fresh temporary database on first use; gives its file.
const std::filesystem::path& shared_database();

// Invokes `command` through the dispatcher with `request_json` under the key `request`
// (or with `{}` when no request is given) and waits for its answer.
Answer call(std::string_view command, std::string_view request_json);
Answer call(std::string_view command);

// The answer's JSON, which must be a resolved reply.
nlohmann::json reply(const Answer& answer);

// The reply text with its "req_<uuid>" request id replaced by "req_t", after checking its form.
std::string with_fixed_request_id(const Answer& answer);

// The error payload's code and detail ("<code>" or "<code>: <detail>").
std::string error_of(const Answer& answer);

// A new project row, and a new period of it; give their ids.
std::string add_project();
std::string add_period(const std::string& project_id);

// The one integer a query over the shared database answers.
std::int64_t query_integer(const std::string& sql);

}  // namespace quorvelin::testing
