/*
 * Checks the payload an AppError serializes to and the tables of names, messages and detail rules
 * behind it. A payload holds code, detail, message and a request_id that is made anew by each
 * serialize() call, so the exact-text test reads the id back before building its expected text.
 * The table test walks the codes by number from 0 to error_code_count, which needs the enum values
 * to be contiguous.
 */
#include "core/app_error.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"

namespace quorvelin::core {
namespace {

void expect_uuid_v4(const std::string& id) {
  // ASSERT leaves this helper on a wrong length, so the fixed positions below are not read out of
  // bounds.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[pos], '-');
  EXPECT_EQ(id[14], '4');
  // In a version 4 UUID the character at 19 holds the variant bits 10xx, which leaves 8, 9, a or
  // b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(AppError, PayloadHasSortedKeysAndNullDetailForPlainCodes) {
  const auto payload = AppError(ErrorCode::PROJECT_NOT_FOUND).serialize();
  const std::string text = write_json(payload);
  const std::string id = payload["request_id"];
  expect_uuid_v4(id);
  EXPECT_EQ(text, R"({"code":"PROJECT_NOT_FOUND","detail":null,"message":"The requested project )"
                  R"(was not found.","request_id":")" + id + R"("})");
}

// An empty detail stays an empty string for a code that takes one; null is kept for codes without
// a detail.
TEST(AppError, DetailCodesWriteTheirDetailEvenWhenEmpty) {
  const auto payload = AppError(ErrorCode::DATABASE_ERROR, "").serialize();
  EXPECT_EQ(payload["detail"], "");
  EXPECT_EQ(payload["message"], "A database error occurred.");
}

TEST(AppError, EveryCodeHasANameAMessageAndTheDetailRule) {
  int detail_codes = 0;
  std::set<std::string_view> names;
  for (int n = 0; n < error_code_count; ++n) {
    const auto code = static_cast<ErrorCode>(n);
    SCOPED_TRACE(std::string(code_name(code)));
    names.insert(code_name(code));
    EXPECT_TRUE(code_message(code).ends_with("."));
    detail_codes += code_has_detail(code) ? 1 : 0;
  }
  // The set drops repeats, so two codes sharing a name would bring the size below 37.
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(detail_codes, 6);
  EXPECT_EQ(code_name(ErrorCode::DATABASE_ERROR), "DATABASE_ERROR");
  EXPECT_EQ(static_cast<int>(ErrorCode::DATABASE_ERROR), 36);
  EXPECT_EQ(code_message(ErrorCode::INVALID_PANEL_NUMBER),
            "Invalid panel number. Must be 1 through 5.");
}

TEST(AppError, TwoPayloadsOfOneErrorHaveDifferentRequestIds) {
  const AppError error(ErrorCode::XER_EMPTY_FILE);
  EXPECT_NE(error.serialize()["request_id"], error.serialize()["request_id"]);
}

}  // namespace
}  // namespace quorvelin::core
