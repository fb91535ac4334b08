/*
 * Answers the service-key commands with fixed results and reads the store request from JSON. The
 * reader accepts an object, an array or raw bytes, and refuses everything else with a message
 * naming the kind of value found.
 */
#include "commands/auth.hpp"

#include <variant>

#include <fmt/format.h>

namespace quorvelin::commands {

std::expected<StoreApiKeyResponse, core::AppError> store_api_key(StoreApiKeyRequest) {
  return std::unexpected(core::AppError(core::ErrorCode::KEYCHAIN_ACCESS_DENIED));
}

std::expected<HasApiKeyResponse, core::AppError> has_api_key() {
  return HasApiKeyResponse{core::new_request_id(), false};
}

std::expected<DeleteApiKeyResponse, core::AppError> delete_api_key() {
  return DeleteApiKeyResponse{core::new_request_id()};
}

}  // namespace quorvelin::commands

namespace quorvelin::core {

template <>
std::expected<commands::StoreApiKeyRequest, std::string> read_value<commands::StoreApiKeyRequest>(
    const JsonValue& value) {
  using Request = commands::StoreApiKeyRequest;
  if (const auto* members = std::get_if<JsonMembers>(&value.value)) {
    return reader_detail::read_record_object<Request>(*members);
  }
  if (const auto* elements = std::get_if<JsonArray>(&value.value)) {
    return reader_detail::read_record_array<Request>(*elements);
  }
  // Bytes are expanded into array elements, so they are read by the same path as an array.
  if (const auto* bytes = std::get_if<JsonBytes>(&value.value)) {
    return reader_detail::read_record_array<Request>(expand_bytes(*bytes));
  }
  // A string is named by its kind alone and never reaches describe_unexpected. A request of "abc"
  // gives "invalid type: string, expected struct StoreApiKeyRequest".
  const std::string found =
      std::holds_alternative<std::string>(value.value) ? "string" : describe_unexpected(value);
  return std::unexpected(
      fmt::format("invalid type: {}, expected struct {}", found, Request::record_name));
}

}  // namespace quorvelin::core
