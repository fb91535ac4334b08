/*
 * Runs `dispatch` over a table of small test bodies and checks what each invocation is answered
 * with, and where its body runs. `call` builds an invocation, dispatches it and blocks for the
 * answer; tests that need several in flight keep the futures themselves. The bodies run on runtime
 * threads, so they talk to the tests through shared objects: an atomic run counter, a one-shot
 * promise and a gate that holds slow bodies. Tests using the gate reset it first and open it
 * before collecting the slow answers. The last test stops the runtime, which the others still
 * need, so it does that in a child process.
 */
#include "main/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "support/invocation_support.hpp"

namespace quorvelin::main {
namespace {

using testing::bytes_payload;
using testing::json_payload;

// `text` is required and `times` is not: a request without `times` still resolves, while one
// without `text` is rejected with "missing field `text`".
struct EchoRequest {
  std::string text;
  std::optional<std::int64_t> times;
  static constexpr std::string_view record_name = "EchoRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("text", &EchoRequest::text),
                      core::field("times", &EchoRequest::times)};
  }
};

struct EchoResponse {
  std::string request_id;
  std::string text;
  std::optional<std::int64_t> times;
  void write(core::ObjectWriter& out) const {
    out.field("request_id", request_id).field("text", text).field("times", times);
  }
};

std::expected<EchoResponse, core::AppError> echo(EchoRequest request) {
  return EchoResponse{core::new_request_id(), request.text, request.times};
}

// Atomic because the bodies that add to it run on runtime threads. It is not reset between tests,
// so a test compares it with a value taken beforehand.
std::atomic<int> plain_runs{0};

std::expected<EchoResponse, core::AppError> plain() {
  ++plain_runs;
  return EchoResponse{core::new_request_id(), "plain", std::nullopt};
}

std::expected<EchoResponse, core::AppError> missing_project(EchoRequest) {
  return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
}

std::expected<EchoResponse, core::AppError> throws() { throw std::runtime_error("boom"); }

// A promise can be fulfilled once, and a second `set_value` throws, so `release` may run only once
// in a process. The promise must stay declared above `released`, which takes its future during
// initialization.
std::promise<void> release_waiter;
std::shared_future<void> released = release_waiter.get_future().share();

std::expected<EchoResponse, core::AppError> wait_for_release() {
  // The limit turns a dispatcher that runs one body at a time into a rejected answer instead of a
  // test that hangs.
  if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected(core::database_error("never released"));
  }
  return EchoResponse{core::new_request_id(), "released", std::nullopt};
}

std::expected<EchoResponse, core::AppError> release() {
  release_waiter.set_value();
  return EchoResponse{core::new_request_id(), "release", std::nullopt};
}

// Holds the slow bodies until it opens, and counts those that have started.
class Gate {
 public:
  // Call it only when no body is inside `pass`: a body still waiting there would find the gate
  // shut again, and a late start would add to the new count.
  void reset() {
    std::lock_guard lock(mutex_);
    started_ = 0;
    open_ = false;
  }
  // False when the gate stayed shut for 10 s.
  bool pass() {
    std::unique_lock lock(mutex_);
    ++started_;
    // Bodies waiting for the opening and the test waiting for a count share one condition
    // variable. Waking just one waiter could pick a body whose condition is still false and leave
    // the test asleep until its timeout.
    changed_.notify_all();
    // The condition is tested before sleeping, so a body that arrives after `open` goes straight
    // through. This lets bodies that were queued behind a full pool finish.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }
  // False when fewer than `count` bodies started within 10 s.
  bool wait_until_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts starts and not bodies currently inside, so it stays true after bodies have left the
    // gate.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t started_ = 0;
  bool open_ = false;
};
Gate gate;

std::expected<EchoResponse, core::AppError> slow() {
  if (!gate.pass()) return std::unexpected(core::database_error("the gate stayed shut"));
  return EchoResponse{core::new_request_id(), "slow", std::nullopt};
}

// Rejects when it finds itself on the blocking pool, so a resolved answer also proves that
// `worker_task` kept the body off that pool.
std::expected<EchoResponse, core::AppError> quick_on_worker() {
  if (runtime::on_blocking_pool()) return std::unexpected(core::database_error("blocking pool"));
  return EchoResponse{core::new_request_id(), "quick", std::nullopt};
}

// Only `quick_on_worker` is wrapped in `worker_task`; the other bodies go through `command_task`,
// which the tests below expect to use the blocking pool.
constexpr CommandEntry test_table[] = {
    {"echo", command_task<&echo>},
    {"plain", command_task<&plain>},
    {"missing_project", command_task<&missing_project>},
    {"throws", command_task<&throws>},
    {"wait_for_release", command_task<&wait_for_release>},
    {"release", command_task<&release>},
    {"slow", command_task<&slow>},
    {"quick_on_worker", worker_task<&quick_on_worker>},
};

testing::Answer call(std::string command, shell::Payload payload) {
  auto [invocation, answer] = testing::make_invocation(std::move(command), std::move(payload));
  // The marker is not valid JSON and has `resolved` false, so an unmatched name cannot pass for a
  // reply in any caller.
  if (!dispatch(test_table, invocation)) return {false, "<not dispatched>"};
  return testing::wait_for(answer);
}

// Plain text rejections arrive as a JSON string, so the expected text needs the same quoting and
// escaping. For example, the quotes around "hi" in an expected message become \" in the answer.
std::string json_text(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

TEST(dispatcher, matches_names_exactly) {
  // Near misses of `echo`: other case, a trailing blank, one letter short, one letter more, and
  // the empty name. A prefix match or a case-blind comparison would accept one of them.
  for (const char* name : {"Echo", "echo ", "ech", "echoo", "", "ECHO"}) {
    SCOPED_TRACE(name);
    auto [invocation, answer] = testing::make_invocation(name, json_payload("{}"));
    EXPECT_FALSE(dispatch(test_table, invocation));
    EXPECT_EQ(invocation.command, name) << "a refused invocation is left to the shell";
  }
  auto [invocation, answer] = testing::make_invocation("no_such_command", json_payload("{}"));
  // `invoke_handler` takes no table argument, so this checks refusal by the built-in commands and
  // not by `test_table`.
  EXPECT_FALSE(invoke_handler(invocation));
}

TEST(dispatcher, rejects_unreadable_arguments_with_exact_texts) {
  struct Case {
    const char* name;
    shell::Payload payload;
    const char* text;
  };
  // The cases go from the outside in: the kind of payload, the `request` key, the kind of the
  // record, then its fields. A payload that is an array is reported like an object without the
  // key. The number 1.0 is refused for an integer field although its value is whole.
  const Case cases[] = {
      {"bytes", bytes_payload("\x01\x02"),
       "invalid args `request` for command `echo`: command echo expected a value for key "
       "request but the IPC call used a bytes payload"},
      {"fields at top level", json_payload(R"({"text": "hi"})"),
       "invalid args `request` for command `echo`: command echo missing required key request"},
      {"payload not an object", json_payload(R"([{"text": "hi"}])"),
       "invalid args `request` for command `echo`: command echo missing required key request"},
      {"null record", json_payload(R"({"request": null})"),
       "invalid args `request` for command `echo`: invalid type: null, expected struct "
       "EchoRequest"},
      {"string record", json_payload(R"({"request": "hi"})"),
       "invalid args `request` for command `echo`: invalid type: string \"hi\", expected "
       "struct EchoRequest"},
      {"wrong field kind", json_payload(R"({"request": {"text": 1}})"),
       "invalid args `request` for command `echo`: invalid type: integer `1`, expected a "
       "string"},
      {"missing field", json_payload(R"({"request": {}})"),
       "invalid args `request` for command `echo`: missing field `text`"},
      {"duplicate field", json_payload(R"({"request": {"text": "a", "text": "b"}})"),
       "invalid args `request` for command `echo`: duplicate field `text`"},
      {"float for integer", json_payload(R"({"request": {"text": "a", "times": 1.0}})"),
       "invalid args `request` for command `echo`: invalid type: floating point `1.0`, "
       "expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("echo", c.payload);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, json_text(c.text));
  }
}

TEST(dispatcher, resolves_with_the_reply_and_ignores_other_keys) {
  auto answer = call("echo", json_payload(R"({"other": [1], "request": {"text": "hé \""}})"));
  ASSERT_TRUE(answer.resolved) << answer.json;
  auto reply = nlohmann::ordered_json::parse(answer.json);
  // `ordered_json` keeps the members in the order of the text. The default `json` type sorts its
  // keys and would hide a change in the order written.
  EXPECT_EQ(reply.begin().key(), "request_id");
  // Ids of successful replies have 40 characters, while the id in an error payload has 36, so the
  // two lengths are checked separately.
  EXPECT_EQ(reply["request_id"].get<std::string>().size(), 40u);
  EXPECT_EQ(reply["text"], "hé \"");
  EXPECT_TRUE(reply["times"].is_null());
}

TEST(dispatcher, runs_commands_without_argument_whatever_the_payload) {
  const int before = plain_runs;
  // An object, an array and raw bytes: a body without a parameter must not cause the payload to be
  // read, or the last two would be rejected.
  for (auto payload : {json_payload("{}"), json_payload("[1, 2]"), bytes_payload("raw")}) {
    EXPECT_TRUE(call("plain", payload).resolved);
  }
  EXPECT_EQ(plain_runs - before, 3);
}

TEST(dispatcher, rejects_with_the_error_payload_when_the_body_fails) {
  auto answer = call("missing_project", json_payload(R"({"request": {"text": "x"}})"));
  ASSERT_FALSE(answer.resolved);
  auto payload = nlohmann::ordered_json::parse(answer.json);
  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "detail", "message", "request_id"}));
  EXPECT_EQ(payload["code"], "PROJECT_NOT_FOUND");
  EXPECT_EQ(payload["message"], "The requested project was not found.");
  EXPECT_TRUE(payload["detail"].is_null());
  EXPECT_EQ(payload["request_id"].get<std::string>().size(), 36u);
}

TEST(dispatcher, answers_a_task_that_stops_abnormally) {
  auto answer = call("throws", json_payload("{}"));
  EXPECT_FALSE(answer.resolved);
  // The answer is a fixed text, and the exception's own "boom" does not reach the caller.
  EXPECT_EQ(answer.json, json_text("The command ended without an answer"));
}

TEST(dispatcher, runs_invocations_concurrently) {
  auto [waiting, waiting_answer] = testing::make_invocation("wait_for_release", json_payload("{}"));
  // The waiting body has to be dispatched first. If `dispatch` ran bodies on the calling thread,
  // this line would block until the 10 s limit, and the first answer would be a rejection.
  ASSERT_TRUE(dispatch(test_table, waiting));
  // The second invocation is answered while the first is still running.
  EXPECT_TRUE(call("release", json_payload("{}")).resolved);
  auto answer = testing::wait_for(waiting_answer);
  EXPECT_TRUE(answer.resolved) << answer.json;
}

// Starts `count` slow bodies and waits until all of them run; gives their answers to come.
std::vector<std::future<testing::Answer>> start_slow_bodies(std::size_t count) {
  // Returns once the bodies are dispatched. Callers that need them running follow up with
  // `gate.wait_until_started`.
  std::vector<std::future<testing::Answer>> answers;
  for (std::size_t i = 0; i < count; ++i) {
    auto [invocation, answer] = testing::make_invocation("slow", json_payload("{}"));
    // Google Test's ASSERT macros need a function returning void, so a refused dispatch ends the
    // process here.
    if (!dispatch(test_table, invocation)) std::abort();
    answers.push_back(std::move(answer));
  }
  return answers;
}

// Call it after `gate.open()`; with the gate shut, each body gives up after 10 s and its answer is
// a rejection.
void expect_all_answered(std::vector<std::future<testing::Answer>>& answers) {
  for (auto& answer : answers) {
    auto got = testing::wait_for(answer);
    EXPECT_TRUE(got.resolved) << got.json;
  }
}

TEST(dispatcher, a_quick_command_answers_while_slow_bodies_outnumber_the_workers) {
  gate.reset();
  // Two more than the workers: with 4 workers, 6 bodies must be running together. The blocking
  // pool therefore needs at least that many threads for this test to pass.
  const std::size_t slow_count = runtime::worker_threads() + 2;
  auto slow_answers = start_slow_bodies(slow_count);
  // Every slow body runs at once: none of them holds the worker that started it.
  EXPECT_TRUE(gate.wait_until_started(slow_count));
  EXPECT_TRUE(call("plain", json_payload("{}")).resolved);
  EXPECT_TRUE(call("quick_on_worker", json_payload("{}")).resolved);
  // Opened only after both quick answers are in, so neither can owe its turn to a slow body that
  // finished.
  gate.open();
  expect_all_answered(slow_answers);
}

TEST(dispatcher, a_worker_command_answers_while_the_blocking_pool_is_full) {
  gate.reset();
  const std::size_t threads = runtime::blocking_threads();
  auto slow_answers = start_slow_bodies(threads + 2);
  // Waits for `threads` starts and not for `threads + 2`, because the two extra bodies cannot
  // start before the gate opens. They keep the queue occupied ahead of `plain`.
  ASSERT_TRUE(gate.wait_until_started(threads));
  // A body on the blocking pool waits for a free thread; one on the worker does not.
  auto [queued, queued_answer] = testing::make_invocation("plain", json_payload("{}"));
  ASSERT_TRUE(dispatch(test_table, queued));
  auto on_worker = call("quick_on_worker", json_payload("{}"));
  EXPECT_TRUE(on_worker.resolved) << on_worker.json;
  // Checked after the worker command has answered, which shows that the later invocation overtook
  // this one. The short wait is expected to run out, since no pool thread is free.
  EXPECT_EQ(queued_answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  gate.open();
  expect_all_answered(slow_answers);
  EXPECT_TRUE(testing::wait_for(queued_answer).resolved);
}

// The stop is for the whole process, so it runs in a child of its own. Exit statuses name what
// failed: 1 a started body was cut short, 2 the body left unstarted ran or did not answer that
// it was dropped, 3 the pool could not be filled.
void stop_with_the_blocking_pool_full() {
  gate.reset();
  const std::size_t threads = runtime::blocking_threads();
  // Exactly as many as the pool has threads, so the `plain` body dispatched below is the one body
  // left in the queue.
  auto slow_answers = start_slow_bodies(threads);
  if (!gate.wait_until_started(threads)) std::exit(3);
  const int runs_before = plain_runs;
  auto [unstarted, unstarted_answer] = testing::make_invocation("plain", json_payload("{}"));
  if (!dispatch(test_table, unstarted)) std::exit(3);
  // The slow bodies end only once the stop has begun, so the queued one never gets a thread.
  runtime::at_runtime_stop([] { gate.open(); });
  runtime::stop_runtime();
  for (auto& answer : slow_answers) {
    // Assertion failures inside a death test's child are not passed on to the parent, so each
    // outcome is reported by an exit status.
    if (!testing::wait_for(answer).resolved) std::exit(1);
  }
  const auto dropped = testing::wait_for(unstarted_answer);
  // A dropped body has to leave the counter alone and still be answered, with the same text as a
  // body that throws.
  if (plain_runs != runs_before || dropped.resolved ||
      dropped.json != json_text("The command ended without an answer")) {
    std::exit(2);
  }
  std::exit(0);
}

TEST(dispatcher, the_stop_drops_bodies_not_started_with_their_answer) {
  // The "threadsafe" style starts the test program anew for the child. A plain fork would copy
  // only the calling thread, leaving the child without the runtime threads that earlier tests had
  // started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_with_the_blocking_pool_full(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvelin::main
