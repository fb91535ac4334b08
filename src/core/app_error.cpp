/*
 * Gives each error code its name, its user message and the rule whether it carries a detail, and
 * turns an error into the JSON payload sent to the caller. All three facts come from one constant
 * table indexed by the numeric value of the code. The constructors check the detail rule against
 * that table, and serialize combines the table's texts with the error's own detail.
 */
#include "core/app_error.hpp"

#include <array>
#include <cassert>

#include "core/uuid.hpp"

namespace quorvelin::core {
namespace {

// has_detail decides which AppError constructor a code belongs to: true needs the one taking a
// detail text, false the one without.
struct CodeInfo {
  std::string_view name;
  std::string_view message;
  bool has_detail;
};

// Rows must stand in the order of the ErrorCode enumerators, since the position is the only link
// between them. INVALID_PROJECT_INDEX is the tenth row, so it is found for the value 9; a row
// inserted above it without a matching enumerator would shift every later code to a wrong message.
// Too many rows fail to compile, but missing ones are silently filled with empty texts and false.
constexpr std::array<CodeInfo, error_code_count> code_table{{
    {"INVALID_FILE_EXTENSION", "This file is not an XER file. Please upload a .xer file.", false},
    {"INVALID_XER_FORMAT", "The uploaded file is not a valid P6 XER file.", true},
    {"XER_NO_PROJECTS", "The XER file contains no project records.", false},
    {"XER_NO_BASELINE", "The XER file contains no baseline project record.", false},
    {"XER_ENCODING_ERROR", "The XER file has an unsupported character encoding.", true},
    {"XER_TRUNCATED", "The XER file appears to be truncated or incomplete.", true},
    {"XER_MISSING_TABLE", "The XER file is missing a required data table.", true},
    {"XER_EMPTY_FILE", "The uploaded file is empty.", false},
    {"FILE_TOO_LARGE", "The uploaded file exceeds the maximum allowed size.", true},
    {"INVALID_PROJECT_INDEX", "The selected project index is not valid.", false},
    {"PROJECT_DUPLICATE_DETECTED", "This project already exists in your workspace.", false},
    {"PROJECT_NOT_FOUND", "The requested project was not found.", false},
    {"IMPORT_FAILED", "The XER file could not be imported.", false},
    {"ENGINE_PERIOD_NOT_FOUND", "The specified reporting period was not found.", false},
    {"ENGINE_COST_PERIOD_NOT_FOUND", "The specified cost period was not found.", false},
    {"ENGINE_INVALID_PARAMETERS", "The engine parameters are not valid.", false},
    {"ENGINE_EXECUTION_FAILED", "The analysis engine encountered an error during execution.",
     false},
    {"ANALYSIS_TYPE_UNSUPPORTED", "The specified engine name is not recognised.", false},
    {"XER_NO_LOGIC", "The schedule contains too few relationships for critical path analysis.",
     false},
    {"BASELINE_NOT_FOUND", "No baseline was found for this project.", false},
    {"BASELINE_LOCKED", "The baseline is locked and cannot be modified.", false},
    {"INVALID_COST_FILE_FORMAT",
     "This file format is not supported. Please upload a .csv or .xlsx file.", false},
    {"COST_FILE_MISSING_COLUMNS", "The cost file is missing required columns.", false},
    {"COST_FILE_EMPTY", "The cost file contains no data rows.", false},
    {"COST_IMPORT_FAILED", "Cost data could not be imported.", false},
    {"ACTION_NOT_FOUND", "The specified action was not found.", false},
    {"INVALID_STATUS_TRANSITION", "Invalid status transition.", false},
    {"INVALID_PANEL_NUMBER", "Invalid panel number. Must be 1 through 5.", false},
    {"PANEL_NOT_LOCKED", "The specified panel is not locked.", false},
    {"EXPORT_FAILED", "Export failed.", false},
    {"EXPORT_DIRECTORY_NOT_FOUND", "The export directory does not exist.", false},
    {"CHAT_SAVE_FAILED", "The chat message could not be saved.", false},
    {"INVALID_PREFERENCE_KEY", "The preference key is not recognised.", false},
    {"KEYCHAIN_ACCESS_DENIED", "Access to the OS keychain was denied.", false},
    {"KEYCHAIN_UNAVAILABLE", "The OS keychain is unavailable.", false},
    {"INSUFFICIENT_PERMISSIONS", "Insufficient permissions for this operation.", false},
    {"DATABASE_ERROR", "A database error occurred.", true},
}};

// The index is not range-checked, so the code must be a real enumerator below error_code_count.
const CodeInfo& info(ErrorCode code) { return code_table[static_cast<std::size_t>(code)]; }

}  // namespace

// The returned views point at string literals, so they stay valid for the whole run of the
// program.
std::string_view code_name(ErrorCode code) { return info(code).name; }
std::string_view code_message(ErrorCode code) { return info(code).message; }
bool code_has_detail(ErrorCode code) { return info(code).has_detail; }

// PROJECT_NOT_FOUND fits here, DATABASE_ERROR does not. The assertion is only active in builds
// without NDEBUG.
AppError::AppError(ErrorCode code) : code_(code) { assert(!code_has_detail(code)); }

// An empty detail text still counts as a detail and is serialized as an empty string, not as null.
AppError::AppError(ErrorCode code, std::string detail) : code_(code), detail_(std::move(detail)) {
  assert(code_has_detail(code));
}

nlohmann::json AppError::serialize() const {
  nlohmann::json payload = nlohmann::json::object();
  payload["code"] = std::string(name());
  payload["message"] = std::string(fmt());
  // The key is present in every payload, with null when there is no detail. Both branches are
  // wrapped in json because the conditional operator needs one common type.
  payload["detail"] = detail_ ? nlohmann::json(*detail_) : nlohmann::json(nullptr);
  // The id is made on each call and not stored in the error, so serializing the same error twice
  // gives two different ids.
  payload["request_id"] = new_uuid_v4();
  return payload;
}

// Shortens the construction of the database error, whose table row requires a detail.
AppError database_error(std::string detail) {
  return AppError(ErrorCode::DATABASE_ERROR, std::move(detail));
}

}  // namespace quorvelin::core
