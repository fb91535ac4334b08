#pragma once
// The service-key commands. This build has no secure store for the user's service key, so
// no key is ever kept: storing is refused as a denied store, the key is reported absent, and
// deleting it succeeds at once. The key a caller sends is never logged, stored or echoed,
// not even in the text that refuses an unreadable request.

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::commands {

struct StoreApiKeyRequest {
  std::string api_key;

  static constexpr std::string_view record_name = "StoreApiKeyRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("api_key", &StoreApiKeyRequest::api_key)};
  }
};

struct StoreApiKeyResponse {
  std::string request_id;

  static constexpr auto fields() {
    return std::tuple{core::field("request_id", &StoreApiKeyResponse::request_id)};
  }
};

struct HasApiKeyResponse {
  std::string request_id;
  bool has_key = false;

  static constexpr auto fields() {
    using R = HasApiKeyResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("has_key", &R::has_key)};
  }
};

struct DeleteApiKeyResponse {
  std::string request_id;

  static constexpr auto fields() {
    return std::tuple{core::field("request_id", &DeleteApiKeyResponse::request_id)};
  }
};

// Always KEYCHAIN_ACCESS_DENIED; the key is dropped unseen.
std::expected<StoreApiKeyResponse, core::AppError> store_api_key(StoreApiKeyRequest request);
// Always answers that no key is stored.
std::expected<HasApiKeyResponse, core::AppError> has_api_key();
// Always succeeds: there is nothing to delete.
std::expected<DeleteApiKeyResponse, core::AppError> delete_api_key();

}  // namespace quorvelin::commands

namespace quorvelin::core {

// The request reader for the key's record, with the usual messages except that a value is
// never quoted: a bare string sent as the whole request may well be the key itself.
template <>
std::expected<commands::StoreApiKeyRequest, std::string> read_value<commands::StoreApiKeyRequest>(
    const JsonValue& value);

}  // namespace quorvelin::core
