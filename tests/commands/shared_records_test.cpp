/*
 * Checks the JSON text that the shared writer makes of database row types. The rows are built in
 * memory and no database is opened. Whole texts are compared, so a renamed, missing or reordered
 * key fails the test, as does an empty optional that is not written as null.
 */
#include <gtest/gtest.h>

#include "core/reply.hpp"
#include "db/actions.hpp"
#include "db/chat_messages.hpp"
#include "db/periods.hpp"
#include "db/preferences.hpp"
#include "db/projects.hpp"

namespace quorvelin::core {
namespace {

template <typename Row>
std::string json_of(const Row& row) {
  // write_value appends to the string it is given, so it starts empty.
  std::string out;
  ObjectWriter::write_value(out, row);
  return out;
}

TEST(shared_records, write_every_key_in_column_order) {
  EXPECT_EQ(
      json_of(db::ProjectListEntry{"p1", "Plant", "2026-01-02T03:04:05+00:00", 0, std::nullopt}),
      R"({"id":"p1","project_name":"Plant","last_accessed_at":"2026-01-02T03:04:05+00:00",)"
      R"("period_count":0,"latest_data_date":null})");
  // The summary is JSON kept as text: it is written as an escaped string, not as a nested object,
  // and a reader has to parse it a second time.
  EXPECT_EQ(json_of(db::PeriodRow{"d1", "p1", "2026-01-31T08:00:00", "2026-02-01T00:00:00+00:00", 2,
                                  R"({"warnings":["a"]})", "ab12"}),
            R"({"id":"d1","project_id":"p1","data_date":"2026-01-31T08:00:00",)"
            R"("upload_timestamp":"2026-02-01T00:00:00+00:00","period_sequence":2,)"
            R"("validation_summary":"{\"warnings\":[\"a\"]}","raw_xer_hash":"ab12"})");
  EXPECT_EQ(json_of(db::PreferenceRow{"r1", std::nullopt, "theme", "dark", "t"}),
            R"({"id":"r1","project_id":null,"preference_key":"theme","preference_value":"dark",)"
            R"("updated_at":"t"})");
  // Value-initialised and then filled by name; the optional members left unset must come out as
  // null.
  db::ActionRow action{};
  action.id = "a1";
  action.project_id = "p1";
  action.action_text = "Recover";
  action.owner = "Kim";
  action.priority = -2;
  action.current_status = "open";
  action.created_by = "user";
  EXPECT_EQ(json_of(action),
            R"({"id":"a1","project_id":"p1","action_text":"Recover","source_panel":null,)"
            R"("source_data_reference":null,"owner":"Kim","target_date":null,"priority":-2,)"
            R"("current_status":"open","created_by":"user","created_period_id":null,)"
            R"("closed_period_id":null,"closed_at":null})");
  EXPECT_EQ(json_of(db::ChatMessageRow{"m1", "p1", 3, 7, "user", "what if", std::nullopt,
                                       R"([{"f":1}])", "t"}),
            R"({"id":"m1","project_id":"p1","panel_number":3,"message_sequence":7,"role":"user",)"
            R"("content":"what if","classification":null,"function_calls":"[{\"f\":1}]",)"
            R"("created_at":"t"})");
}

}  // namespace
}  // namespace quorvelin::core
