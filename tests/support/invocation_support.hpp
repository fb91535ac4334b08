/*
 * Connects a Resolver's callback to a promise, so that a test can hand an invocation to a bridge
 * and then block on the matching future for the outcome.
 */
#pragma once
// Test helpers: send one invocation and wait for its answer.

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "shell/bridge.hpp"

namespace quorvelin::testing {

struct Answer {
  bool resolved = false;
  std::string json;
};

// An invocation whose answer lands in the returned future.
inline std::pair<shell::Invocation, std::future<Answer>> make_invocation(
    std::string command, shell::Payload payload) {
  // Shared ownership keeps the promise alive inside the callback after this function returns. It
  // can be set only once, which relies on the Resolver answering once.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Resolver resolver([promise](bool resolved, std::string json) {
    promise->set_value({resolved, std::move(json)});
  });
  return {shell::Invocation{std::move(command), std::move(payload), std::move(resolver)},
          std::move(future)};
}

inline shell::Payload json_payload(std::string text) {
  return {shell::Payload::Kind::Json, std::move(text)};
}

inline shell::Payload bytes_payload(std::string bytes) {
  return {shell::Payload::Kind::Bytes, std::move(bytes)};
}

// Call it once per future, since get() uses the future up. A timeout gives an unresolved answer
// with a marker text.
inline Answer wait_for(std::future<Answer>& answer) {
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return {false, "<no answer within 10 s>"};
  }
  return answer.get();
}

}  // namespace quorvelin::testing
