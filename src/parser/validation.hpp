#pragma once
// Validation of an XER import. `check_required_tables` guards the file: without PROJECT, TASK,
// TASKPRED and CALENDAR there is no schedule to build. `validate_schedule` reports
// data-quality findings of the selected project as warnings with counts; it never rejects a
// schedule, so a schedule with many findings still imports.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"

namespace quorvelin::parser {

struct ParsedSchedule;

struct XerValidationWarning {
  std::string warning_type;
  std::uint32_t count = 0;
  std::string message;

  // {"warning_type", "count", "message"} in this order.
  nlohmann::ordered_json serialize() const;
};

struct XerValidationError {
  std::string error_type;
  std::string message;
  std::optional<std::string> position;

  // {"error_type", "message", "position" (null when absent)} in this order.
  nlohmann::ordered_json serialize() const;
};

struct XerValidationResult {
  bool is_valid = true;
  std::vector<XerValidationWarning> warnings;
  std::vector<XerValidationError> errors;
};

// Succeeds when PROJECT, TASK, TASKPRED and CALENDAR all head a table (rows or not); else
// XER_MISSING_TABLE naming the first one missing, in that order, and every table present.
std::expected<void, core::AppError> check_required_tables(
    const std::vector<std::string>& table_names);

// The findings over a parsed schedule (its `validation` is not read). Always valid, never an
// error: every finding is a warning.
XerValidationResult validate_schedule(const ParsedSchedule& schedule);

}  // namespace quorvelin::parser
