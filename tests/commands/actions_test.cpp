/*
 * Drives the action commands by name with JSON text and checks the replies, the stored actions and
 * their status history. Helpers build the requests; find_action() reads an action back through
 * list_actions and history_rows() counts rows in the database, so a test can compare what a
 * command answered with what it left behind. Tests add their own project where they need one, and
 * history is counted per action, so rows of other tests do not disturb those counts.
 */
#include "commands/actions.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"

namespace quorvelin::commands {
namespace {

using nlohmann::json;
using testing::call;
using testing::error_of;
using testing::query_integer;
using testing::reply;

// `extra_fields` is spliced in before the closing brace, so it must begin with a comma. Gives the
// action object of the reply.
json create(const std::string& project_id, std::int64_t priority,
            const std::string& extra_fields = "") {
  const auto answer =
      call("create_action",
           R"({"project_id":")" + project_id + R"(","action_text":"Chase the steel","priority":)" +
               std::to_string(priority) + R"(,"created_by":"user")" + extra_fields + "}");
  return reply(answer).at("action");
}

// Gives the whole answer rather than the reply, so that refusals can be examined too.
// `extra_fields` begins with a comma here as well.
testing::Answer update(const std::string& action_id, const std::string& new_status,
                       const std::string& extra_fields = "") {
  return call("update_action_status", R"({"action_id":")" + action_id + R"(","new_status":")" +
                                          new_status + R"(")" + extra_fields + "}");
}

// Keeps the order of the list, which is what the sorting checks rely on.
std::vector<std::int64_t> priorities(const json& group) {
  std::vector<std::int64_t> out;
  for (const auto& action : group) out.push_back(action.at("priority").get<std::int64_t>());
  return out;
}

// Searches all three groups, so an action is found whatever its status. An unknown id gives a JSON
// null, which equals no stored action.
json find_action(const std::string& project_id, const std::string& action_id) {
  const auto listed = reply(call("list_actions", R"({"project_id":")" + project_id + R"("})"));
  for (const char* group : {"active", "carried", "closed"}) {
    for (const auto& action : listed.at(group)) {
      if (action.at("id") == action_id) return action;
    }
  }
  return nullptr;
}

// `condition` is raw SQL joined with AND; the default 1 is true for every row, so it counts the
// action's whole history.
std::int64_t history_rows(const std::string& action_id, const std::string& condition = "1") {
  return query_integer("SELECT COUNT(*) FROM action_status_history WHERE action_id = '" +
                       action_id + "' AND " + condition);
}

// The request mixes edge values that must be accepted as they are: an empty text, an explicit
// null, quotes inside a string, a target date that is no date, a negative priority and a key the
// command does not know.
TEST(create_action, answers_the_stored_row_with_its_first_history_row) {
  const auto project = testing::add_project();
  const auto period = testing::add_period(project);
  const auto answer = call(
      "create_action",
      R"({"project_id":")" + project +
          R"(","action_text":"","source_panel":"Panel 4","source_data_reference":null,)"
          R"("owner":"Ana \"QS\"","target_date":"next Friday","priority":-7,"created_by":"user",)"
          R"("period_id":")" +
          period + R"(","unknown_key":[1,2]})");
  const auto action = reply(answer).at("action");
  const std::string id = action.at("id");
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  // Compared as text, not as parsed JSON, so the order of the keys and the presence of the null
  // fields are checked too.
  EXPECT_EQ(testing::with_fixed_request_id(answer),
            R"({"request_id":"req_t","action":{"id":")" + id + R"(","project_id":")" + project +
                R"(","action_text":"","source_panel":"Panel 4","source_data_reference":null,)"
                R"("owner":"Ana \"QS\"","target_date":"next Friday","priority":-7,)"
                R"("current_status":"Open","created_by":"user","created_period_id":")" +
                period + R"(","closed_period_id":null,"closed_at":null}})");
  EXPECT_EQ(find_action(project, id), action) << "the reply is the row as stored";
  EXPECT_EQ(history_rows(id,
                         "previous_status IS NULL AND new_status = 'Open' AND "
                         "change_reason = 'Action created' AND period_id = '" +
                             period + "'"),
            1);
  // Together with the count above this proves that the expected row is the only one.
  EXPECT_EQ(history_rows(id), 1);
}

TEST(list_actions, groups_by_status_each_in_ascending_priority) {
  const auto project = testing::add_project();
  // Positions matter below: ids[1] (INT64_MIN) and ids[5] (-2) become Carried and ids[4]
  // (INT64_MAX) Closed, which leaves 5, 0 and 5 active. The extremes also show that priorities
  // keep all 64 bits.
  const std::int64_t order[] = {5, INT64_MIN, 0, 5, INT64_MAX, -2};
  std::vector<std::string> ids;
  for (auto priority : order) ids.push_back(create(project, priority).at("id"));
  ASSERT_TRUE(reply(update(ids[1], "Carried")).is_object());
  ASSERT_TRUE(reply(update(ids[4], "Closed")).is_object());
  ASSERT_TRUE(reply(update(ids[5], "Carried")).is_object());
  {
    // A status outside the three known texts is listed as active and can never change.
    auto conn = db::get_connection();
    ASSERT_TRUE(conn);
    // Inserted through the database layer because create_action starts every action as Open. Its
    // priority of 1 places it between the active 0 and 5.
    const db::ActionRow legacy{
        {project, "Legacy", {}, {}, {}, {}, 1}, core::new_uuid_v4(), "New", "import", {}, {}, {}};
    const db::ActionStatusHistoryRow first{core::new_uuid_v4(),       legacy.id, {}, "New",
                                           core::utc_timestamp_now(), {},        {}};
    ASSERT_TRUE(db::actions::insert(**conn, legacy, first));
    ids.push_back(legacy.id);
  }
  EXPECT_EQ(error_of(update(ids.back(), "Open")), "INVALID_STATUS_TRANSITION");

  const auto listed = reply(call("list_actions", R"({"project_id":")" + project + R"("})"));
  EXPECT_EQ(priorities(listed.at("active")), (std::vector<std::int64_t>{0, 1, 5, 5}));
  EXPECT_EQ(priorities(listed.at("carried")), (std::vector<std::int64_t>{INT64_MIN, -2}));
  EXPECT_EQ(priorities(listed.at("closed")), (std::vector<std::int64_t>{INT64_MAX}));
  // Priority 1 is second in 0, 1, 5, 5, so this is the row with the unknown status.
  EXPECT_EQ(listed.at("active").at(1).at("current_status"), "New");

  // An unknown project gives empty groups here, not an error as in create_action.
  EXPECT_EQ(
      testing::with_fixed_request_id(call("list_actions", R"({"project_id":"no-such-project"})")),
      R"({"request_id":"req_t","active":[],"carried":[],"closed":[]})");
}

TEST(update_action_status, allows_exactly_the_listed_transitions) {
  struct Case {
    std::vector<std::string> path;  // accepted changes that bring the action to its start
    std::string new_status;
    bool allowed;
  };
  // Open and Carried lead to each other and to Closed; Closed leads nowhere, and no status leads
  // to itself. Texts must match exactly, so a lower-case or space-led one is refused.
  const Case cases[] = {
      {{}, "Closed", true},
      {{}, "Carried", true},
      {{"Carried"}, "Open", true},
      {{"Carried"}, "Closed", true},
      {{"Carried", "Open", "Carried"}, "Open", true},
      {{}, "Open", false},
      {{}, "closed", false},
      {{}, "New", false},
      {{}, "", false},
      {{}, " Closed", false},
      {{"Carried"}, "Carried", false},
      {{"Closed"}, "Open", false},
      {{"Closed"}, "Carried", false},
      {{"Closed"}, "Closed", false},
      {{"Carried", "Closed"}, "Open", false},
  };
  const auto project = testing::add_project();
  const auto period = testing::add_period(project);
  for (const auto& c : cases) {
    std::string trace = "Open";
    for (const auto& step : c.path) trace += " -> " + step;
    SCOPED_TRACE(trace + " -> '" + c.new_status + "'");
    // A fresh action for each case keeps the history counts independent of the other cases.
    const std::string id = create(project, 1).at("id");
    // Follows the path, so that after the loop it holds the status the tested change starts from.
    std::string status = "Open";
    for (const auto& step : c.path) {
      ASSERT_TRUE(update(id, step).resolved);
      status = step;
    }
    const auto before = find_action(project, id);
    // The period and the reason are sent only with the tested change, not with the path's steps,
    // which lets its history row be told apart from theirs.
    const auto answer =
        update(id, c.new_status, R"(,"period_id":")" + period + R"(","change_reason":"review")");
    const auto after = find_action(project, id);
    if (!c.allowed) {
      EXPECT_EQ(error_of(answer), "INVALID_STATUS_TRANSITION");
      EXPECT_EQ(after, before) << "a refused change writes nothing";
      // One row from creation and one for each step of the path: Carried to Carried is refused and
      // leaves 1 + 1 = 2.
      EXPECT_EQ(history_rows(id), 1 + static_cast<std::int64_t>(c.path.size()));
      continue;
    }
    EXPECT_EQ(testing::with_fixed_request_id(answer), R"({"request_id":"req_t","action_id":")" +
                                                          id + R"(","new_status":")" +
                                                          c.new_status + R"("})");
    EXPECT_EQ(after.at("current_status"), c.new_status);
    // The accepted change adds one more row: Carried, Open, Carried and then Open gives 2 + 3 = 5.
    EXPECT_EQ(history_rows(id), 2 + static_cast<std::int64_t>(c.path.size()));
    // The period and reason are needed for a count of 1: in the path Carried, Open, Carried
    // followed by Open, the change from Carried to Open occurs twice, but only the last carries
    // them.
    EXPECT_EQ(
        history_rows(id, "previous_status = '" + status + "' AND new_status = '" + c.new_status +
                             "' AND period_id = '" + period + "' AND change_reason = 'review'"),
        1);
    EXPECT_EQ(after.at("closed_at").is_string(), c.new_status == "Closed");
    // Puts the two fields that may change back to their old values, so a difference in any other
    // field fails the comparison. That covers closed_period_id, which stays as it was although a
    // period is sent.
    auto unchanged = after;
    unchanged["current_status"] = before.at("current_status");
    unchanged["closed_at"] = before.at("closed_at");
    EXPECT_EQ(unchanged, before) << "only the status (and closed_at on closing) changes";
  }
}

TEST(update_action_status, stamps_closed_at_as_utc_text) {
  const auto project = testing::add_project();
  const std::string id = create(project, 1).at("id");
  ASSERT_TRUE(update(id, "Closed").resolved);
  const std::string closed_at = find_action(project, id).at("closed_at");
  // The fraction is absent or has exactly 3, 6 or 9 digits, and the offset is written +00:00: a
  // time ending in .25+00:00 or in Z does not match.
  static const std::regex utc_text(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(closed_at, utc_text)) << closed_at;
}

// Open and bogus would be refused for a new action too, so getting ACTION_NOT_FOUND for them shows
// that the lookup comes first.
TEST(update_action_status, unknown_action_is_reported_before_the_transition) {
  for (const char* status : {"Closed", "Open", "bogus"}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(error_of(update("no-such-action", status)), "ACTION_NOT_FOUND");
  }
  const auto payload = json::parse(update("no-such-action", "Closed").json);
  EXPECT_EQ(payload.at("message"), "The specified action was not found.");
  EXPECT_TRUE(payload.at("detail").is_null());
}

TEST(actions, refused_references_store_nothing) {
  const auto project = testing::add_project();
  // Packs both counts into one number, so one comparison covers both tables: 3 actions with 4
  // history rows give 3004.
  const auto count_all = [] {
    return query_integer("SELECT COUNT(*) FROM actions") * 1000 +
           query_integer("SELECT COUNT(*) FROM action_status_history");
  };
  const auto stored_before = count_all();
  const std::string refused = "DATABASE_ERROR: Insert action failed: FOREIGN KEY constraint failed";
  // A missing project has its own error code, whereas a missing period surfaces as the database's
  // foreign key failure.
  EXPECT_EQ(error_of(call("create_action", R"({"project_id":"no-such-project","action_text":"x",)"
                                           R"("priority":1,"created_by":"user"})")),
            "PROJECT_NOT_FOUND");
  EXPECT_EQ(error_of(call("create_action", R"({"project_id":")" + project +
                                               R"(","action_text":"x","priority":1,)"
                                               R"("created_by":"user","period_id":"nope"})")),
            refused);
  EXPECT_EQ(count_all(), stored_before) << "neither the action nor its history row remains";

  // The status is changed before the history row is refused: both go back.
  const std::string id = create(project, 1).at("id");
  EXPECT_EQ(error_of(update(id, "Closed", R"(,"period_id":"nope")")),
            "DATABASE_ERROR: Insert action_status_history failed: FOREIGN KEY constraint failed");
  const auto action = find_action(project, id);
  EXPECT_EQ(action.at("current_status"), "Open");
  EXPECT_TRUE(action.at("closed_at").is_null());
  // Only the row from creation is left.
  EXPECT_EQ(history_rows(id), 1);
}

TEST(create_action, priority_must_be_a_json_integer_in_range) {
  const std::string prefix = "invalid args `request` for command `create_action`: ";
  // The priority is spliced in unquoted, so each text reaches the parser as written. A number with
  // a fraction or an exponent is refused even when its value is whole, and 1e3 is reported as
  // 1000.0. The last number is INT64_MAX + 1, the first integer beyond the range.
  const struct {
    const char* priority;
    std::string rejection;
  } cases[] = {
      {"1.0", prefix + "invalid type: floating point `1.0`, expected i64"},
      {"1e3", prefix + "invalid type: floating point `1000.0`, expected i64"},
      {"null", prefix + "invalid type: null, expected i64"},
      {"\"1\"", prefix + "invalid type: string \"1\", expected i64"},
      {"9223372036854775808",
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    // Project p is never added; the rejection still concerns the priority, because arguments are
    // decoded before any lookup.
    const auto answer =
        call("create_action", std::string(R"({"project_id":"p","action_text":"x",)") +
                                  R"("priority":)" + c.priority + R"(,"created_by":"user"})");
    EXPECT_FALSE(answer.resolved);
    // Such a rejection is a bare JSON string, unlike a command's own error, which is an object
    // with a message and a detail.
    EXPECT_EQ(json::parse(answer.json), c.rejection);
  }
  const auto project = testing::add_project();
  // A request may also be an array, its values taken by position: project, text, four nulls for
  // the panel, data reference, owner and target date, then priority 3, the creator and a null
  // period.
  const auto from_array = call(
      "create_action", R"([")" + project + R"(","by array",null,null,null,null,3,"user",null])");
  EXPECT_EQ(reply(from_array).at("action").at("action_text"), "by array");
}

}  // namespace
}  // namespace quorvelin::commands
