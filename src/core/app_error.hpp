#pragma once
// The one failure type of the back end. A code is one of 37, numbered by position; six of
// them carry a detail text. The message is fixed per code and never contains the detail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvelin::core {

enum class ErrorCode : std::uint8_t {
  INVALID_FILE_EXTENSION,
  INVALID_XER_FORMAT,
  XER_NO_PROJECTS,
  XER_NO_BASELINE,
  XER_ENCODING_ERROR,
  XER_TRUNCATED,
  XER_MISSING_TABLE,
  XER_EMPTY_FILE,
  FILE_TOO_LARGE,
  INVALID_PROJECT_INDEX,
  PROJECT_DUPLICATE_DETECTED,
  PROJECT_NOT_FOUND,
  IMPORT_FAILED,
  ENGINE_PERIOD_NOT_FOUND,
  ENGINE_COST_PERIOD_NOT_FOUND,
  ENGINE_INVALID_PARAMETERS,
  ENGINE_EXECUTION_FAILED,
  ANALYSIS_TYPE_UNSUPPORTED,
  XER_NO_LOGIC,
  BASELINE_NOT_FOUND,
  BASELINE_LOCKED,
  INVALID_COST_FILE_FORMAT,
  COST_FILE_MISSING_COLUMNS,
  COST_FILE_EMPTY,
  COST_IMPORT_FAILED,
  ACTION_NOT_FOUND,
  INVALID_STATUS_TRANSITION,
  INVALID_PANEL_NUMBER,
  PANEL_NOT_LOCKED,
  EXPORT_FAILED,
  EXPORT_DIRECTORY_NOT_FOUND,
  CHAT_SAVE_FAILED,
  INVALID_PREFERENCE_KEY,
  KEYCHAIN_ACCESS_DENIED,
  KEYCHAIN_UNAVAILABLE,
  INSUFFICIENT_PERMISSIONS,
  DATABASE_ERROR,
};

inline constexpr int error_code_count = 37;

// The code's upper-snake name, as the front end sees it.
std::string_view code_name(ErrorCode code);
// The code's fixed user message.
std::string_view code_message(ErrorCode code);
// True for the six codes that carry a detail text.
bool code_has_detail(ErrorCode code);

class AppError {
 public:
  // A code without detail. Asserts that the code is not one of the six detail codes.
  explicit AppError(ErrorCode code);
  // A detail-carrying code. Asserts that the code is one of the six.
  AppError(ErrorCode code, std::string detail);

  ErrorCode code() const { return code_; }
  const std::optional<std::string>& detail() const { return detail_; }
  std::string_view name() const { return code_name(code_); }
  // The display text: exactly the code's message.
  std::string_view fmt() const { return code_message(code_); }

  // The error payload {code, detail, message, request_id} with keys in ascending order and a
  // fresh bare UUID v4 request id.
  nlohmann::json serialize() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  ErrorCode code_;
  std::optional<std::string> detail_;
};

// Shorthand for the most common failure: a database (or file, or engine) error with context.
AppError database_error(std::string detail);

}  // namespace quorvelin::core
