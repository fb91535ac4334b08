#pragma once
// Commands under test run exactly as the page reaches them: through the dispatcher, on the
// runtime's pools, against the process-wide connection. That slot is filled once per process,
// so every test shares one temporary database and keeps apart by its own fresh project ids.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/invocation_support.hpp"

namespace quorvelin::testing {

// Fills the connection slot with a fresh temporary database on first use; gives its file.
const std::filesystem::path& shared_database();

// Invokes `command` through the dispatcher with `payload` as the whole invocation payload and
// waits for its answer. Every command test sends through this one function.
Answer invoke_payload(std::string_view command, std::string payload);

// Invokes `command` with `request_json` (or `request`, written as the system writes JSON) under
// the key `request`, or with `{}` when no request is given.
Answer call(std::string_view command, std::string_view request_json);
Answer call(std::string_view command);
Answer call_json(std::string_view command, const nlohmann::ordered_json& request);

// The answer's JSON, which must be a resolved reply.
nlohmann::json reply(const Answer& answer);

// The answer read back in its own key order, resolved or not (a rejection text reads as a
// string); discarded when it is no JSON.
nlohmann::ordered_json read_back(const Answer& answer);

// The reply text with its "req_<uuid>" request id replaced by "req_t", after checking its form.
std::string with_fixed_request_id(const Answer& answer);

// The error payload's code and detail ("<code>" or "<code>: <detail>").
std::string error_of(const Answer& answer);

// Checks that `answer` is the error payload of `code`, with `detail` (none: a null detail).
void expect_error(const Answer& answer, std::string_view code,
                  std::optional<std::string_view> detail = std::nullopt);

// A new project row, and a new period of it; give their ids.
std::string add_project();
std::string add_period(const std::string& project_id);

// The one integer a query over the shared database answers.
std::int64_t query_integer(const std::string& sql);

}  // namespace quorvelin::testing
