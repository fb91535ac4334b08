/*
 * Sends chat commands through the dispatcher and checks the replies, with messages kept in the
 * shared test database. The helpers build requests for save_chat_message and get_chat_history, so
 * a test can save, look at the returned number and then read the panel back. Numbers start at 1
 * for each project and panel, which is why tests that expect saved rows first add a project of
 * their own. The last test sends classify_message the same way and compares whole replies.
 */
#include "commands/chat.hpp"

#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "db/connection.hpp"
#include "main/dispatcher.hpp"

namespace quorvelin::commands {
namespace {

using nlohmann::json;
using testing::call;
using testing::error_of;
using testing::reply;

// Fields in `extra` replace defaults of the same name and add the rest. Passing {"role",
// "planner"} therefore overrides "user", while "classification" is sent only when a test supplies
// it.
testing::Answer save(const std::string& project_id, int panel, const std::string& content,
                     const json& extra = json::object()) {
  json request = {
      {"project_id", project_id}, {"panel_number", panel}, {"role", "user"}, {"content", content}};
  request.update(extra);
  return call("save_chat_message", request.dump());
}

int sequence_of(const testing::Answer& answer) {
  return reply(answer).at("message_sequence").get<int>();
}

json history(const std::string& project_id, int panel) {
  return reply(call("get_chat_history",
                    json{{"project_id", project_id}, {"panel_number", panel}}.dump()))
      .at("messages");
}

// Keeps the order of the reply, so comparing the result checks the order of the messages as well
// as their text.
std::vector<std::string> contents(const json& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.at("content"));
  return out;
}

// Makes the database refuse chat rows with this content, as a full or locked file would.
class RefusedChatContent {
 public:
  // A TEMP trigger exists only on the connection that created it, so it can refuse a save only if
  // that save uses the connection taken in run. ABORT undoes the failing insert and leaves earlier
  // rows alone.
  RefusedChatContent() {
    run("CREATE TEMP TRIGGER refuse_chat BEFORE INSERT ON chat_messages "
        "WHEN NEW.content = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END;");
  }
  // The trigger would otherwise outlive the test and go on refusing this content on the
  // connection.
  ~RefusedChatContent() { run("DROP TRIGGER refuse_chat;"); }

 private:
  // The ASSERT macros return from the function they stand in, which must return void. They cannot
  // be used directly in a constructor or destructor, so both call this function.
  static void run(const char* sql) {
    testing::shared_database();
    auto conn = db::get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch(sql));
  }
};

TEST(save_chat_message, numbers_each_project_and_panel_apart) {
  const auto project = testing::add_project();
  const auto other = testing::add_project();
  // The saves are interleaved on purpose. Panel 1 of the first project gets 1, 2 and 3 although
  // saves to other panels and to the other project fall between them. Panels 0 and 9 are accepted
  // and start at 1 like the rest.
  const struct {
    const std::string& project_id;
    int panel;
    int expected;
  } saves[] = {{project, 1, 1}, {project, 1, 2}, {project, 2, 1}, {other, 1, 1},
               {project, 1, 3}, {project, 0, 1}, {project, 9, 1}, {project, 2, 2}};
  for (const auto& s : saves) {
    SCOPED_TRACE(std::to_string(s.panel) + " of " + s.project_id);
    const auto answer = save(s.project_id, s.panel, "message " + std::to_string(s.expected));
    EXPECT_EQ(sequence_of(answer), s.expected);
    // The id differs from run to run, so it is read from the reply and put into the expected text.
    // The comparison then still covers the order of the fields and the absence of others.
    const std::string id = reply(answer).at("message_id");
    EXPECT_EQ(testing::with_fixed_request_id(answer), R"({"request_id":"req_t","message_id":")" +
                                                          id + R"(","message_sequence":)" +
                                                          std::to_string(s.expected) + "}");
  }
  EXPECT_EQ(contents(history(project, 1)),
            (std::vector<std::string>{"message 1", "message 2", "message 3"}));
  EXPECT_EQ(contents(history(project, 9)), (std::vector<std::string>{"message 1"}));
  // A panel without messages gives an empty list, not an error.
  EXPECT_TRUE(history(project, 3).empty());
}

TEST(save_chat_message, refused_row_leaves_the_next_number_free) {
  const auto project = testing::add_project();
  ASSERT_EQ(sequence_of(save(project, 1, "one")), 1);
  ASSERT_EQ(sequence_of(save(project, 1, "two")), 2);
  {
    // Lives only to the end of this block. The trigger must be gone before "three" is saved.
    const RefusedChatContent refusing;
    const auto refused = save(project, 1, "refused");
    EXPECT_EQ(error_of(refused), "CHAT_SAVE_FAILED");
    EXPECT_EQ(json::parse(refused.json).at("message"), "The chat message could not be saved.");
  }
  // Two rows were stored before the refusal, so the next number is 3. A counter advanced before
  // the insert succeeded would give 4 and leave a gap.
  EXPECT_EQ(sequence_of(save(project, 1, "three")), 3);
  const auto messages = history(project, 1);
  EXPECT_EQ(contents(messages), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(messages.back().at("message_sequence"), 3);
}

TEST(save_chat_message, saves_at_the_same_time_never_share_a_number) {
  const auto project = testing::add_project();
  constexpr int count = 24;
  std::vector<std::future<testing::Answer>> answers;
  for (int i = 0; i < count; ++i) {
    // save returns a finished answer, so using it here would send the messages one after another.
    // Building the invocation by hand gives a future instead, and all 24 are handed over before
    // the first one is waited for.
    auto [invocation, answer] = testing::make_invocation(
        "save_chat_message",
        testing::json_payload(json{
            {"request",
             {{"project_id", project}, {"panel_number", 1}, {"role", "user"}, {"content", "m"}}}}
                                  .dump()));
    ASSERT_TRUE(main::invoke_handler(invocation));
    answers.push_back(std::move(answer));
  }
  // A set drops repeated values: if two saves both got 7, it would hold 23 numbers. With 24
  // distinct numbers counted from 1, a largest value of 24 also rules out gaps.
  std::set<int> numbers;
  for (auto& answer : answers) numbers.insert(sequence_of(testing::wait_for(answer)));
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(*numbers.rbegin(), count);
}

TEST(save_chat_message, unknown_project_is_refused_without_the_database_text) {
  // The save fails with the same code as a refused row, and the null detail keeps the database's
  // own wording out of the reply. Reading the history of the same project is no error and gives an
  // empty list.
  const auto answer = save("no-such-project", 1, "hello");
  EXPECT_EQ(error_of(answer), "CHAT_SAVE_FAILED");
  EXPECT_TRUE(json::parse(answer.json).at("detail").is_null());
  EXPECT_TRUE(history("no-such-project", 1).empty());
}

TEST(get_chat_history, writes_every_field_with_absent_values_as_null) {
  const auto project = testing::add_project();
  // An empty content and a role other than "user" or "assistant" are both stored as sent. This
  // message leaves out the two optional fields, so they must come back as null; the next one fills
  // both.
  const std::string first = reply(save(project, 4, "", {{"role", "planner"}})).at("message_id");
  const std::string second = reply(save(project, 4, "Why \"late\"?\n",
                                        {{"role", "assistant"},
                                         {"classification", "question"},
                                         {"function_calls", "[{\"name\":\"run\"}]"}}))
                                 .at("message_id");
  // The history helper returns only the parsed messages. The raw answer is kept here because the
  // text itself is compared below.
  const auto answer =
      call("get_chat_history", json{{"project_id", project}, {"panel_number", 4}}.dump());
  const auto messages = reply(answer).at("messages");
  ASSERT_EQ(messages.size(), 2u);
  // The times vary, so they are copied from the reply into the expected text. Only the first one's
  // UTC offset is checked on its own.
  const std::string at1 = messages.at(0).at("created_at");
  const std::string at2 = messages.at(1).at("created_at");
  EXPECT_TRUE(at1.ends_with("+00:00")) << at1;
  // The function calls travel as a string that happens to contain JSON, so they come back with
  // escaped quotes and not as an array.
  EXPECT_EQ(testing::with_fixed_request_id(answer),
            R"({"request_id":"req_t","messages":[{"id":")" + first + R"(","project_id":")" +
                project +
                R"(","panel_number":4,"message_sequence":1,"role":"planner","content":"",)"
                R"("classification":null,"function_calls":null,"created_at":")" +
                at1 + R"("},{"id":")" + second + R"(","project_id":")" + project +
                R"(","panel_number":4,"message_sequence":2,"role":"assistant",)"
                R"("content":"Why \"late\"?\n","classification":"question",)"
                R"("function_calls":"[{\"name\":\"run\"}]","created_at":")" +
                at2 + R"("}]})");
}

TEST(classify_message, answers_through_the_dispatcher) {
  const std::string command =
      R"({"request_id":"req_t","classification":"command","confidence":0.85,)";
  // JSON has no number for infinity or NaN, so 1e999, which overflows a double, and "nan" both
  // give a null delay while the action stays what_if. A message of one ideographic space is blank
  // once trimmed and counts as unknown.
  const struct {
    const char* message;
    int panel;
    std::string reply;
  } cases[] = {
      {"What if A100 slips 5 days", 2,
       command + R"("action":"what_if","params":{"activity_hint":"a100","delay_days":5.0}})"},
      {"what if a100 slips 1e999 days", 2,
       command + R"("action":"what_if","params":{"activity_hint":"a100","delay_days":null}})"},
      {"what if a100 slips nan days", 2,
       command + R"("action":"what_if","params":{"activity_hint":"a100","delay_days":null}})"},
      {"Running late?", -1, command + R"("action":"run_engine:panel_-1","params":null})"},
      {"Unlock panel 3", 2, command + R"("action":"lock_panel","params":null})"},
      {"somehow", 2,
       R"({"request_id":"req_t","classification":"question","confidence":0.8,"action":null,"params":null})"},
      {" \u3000", 2,
       R"({"request_id":"req_t","classification":"unknown","confidence":0.5,"action":null,"params":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto answer =
        call("classify_message", json{{"message", c.message}, {"panel_number", c.panel}}.dump());
    EXPECT_EQ(testing::with_fixed_request_id(answer), c.reply);
  }
  // 2147483648 is one more than a 32-bit signed integer can hold. Such a request, like one with a
  // missing field, is turned down while its arguments are read, with a plain text instead of an
  // error code.
  EXPECT_EQ(error_of(call("classify_message", R"({"message":"run","panel_number":2147483648})")),
            "<rejected with text: \"invalid args `request` for command `classify_message`: "
            "invalid value: integer `2147483648`, expected i32\">");
  EXPECT_EQ(error_of(call("classify_message", R"({"panel_number":1})")),
            "<rejected with text: \"invalid args `request` for command `classify_message`: "
            "missing field `message`\">");
}

}  // namespace
}  // namespace quorvelin::commands
