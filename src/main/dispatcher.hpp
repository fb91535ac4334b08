#pragma once
// The command dispatcher. invoke_handler matches the invoked name exactly against the command
// table and starts that command's task on the worker pool; the task reads the argument record
// from the payload's key `request` and hands the command body to the blocking pool, so the
// worker is free again at once; the body answers through the resolver when it ends: the reply
// record as JSON or the AppError payload. A rejection text answers at once, on the worker, when
// the argument cannot be read (then the body never runs).
//
// A command body is a plain function: `std::expected<XResponse, core::AppError>
// x(XRequest request)`, or without parameter for a command that takes no argument. Its table
// line is `{"x", command_task<&commands::x>}`, and `{"x", command_task<&commands::x>,
// returns_memory}` for a command that builds and frees hundreds of MB on its way. A body that
// touches no file, database or engine (a constant table, a computation on its argument alone)
// is `worker_task<&commands::x>` instead: it runs on the worker, so it answers at once whatever
// fills the blocking pool. The table is command_table(), which the request fuzz target walks
// too, so a new command is fuzzed as well.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "core/json_writer.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "shell/bridge.hpp"

namespace quorvelin::main {

// The rejection text when the payload holds no readable argument record for the command.
using ArgumentCheck = std::expected<void, std::string> (*)(std::string_view command,
                                                           const shell::Payload& payload);

// A command body bound to its argument and its resolver: running it answers.
using BoundBody = std::move_only_function<void()>;

struct CommandTask {
  // Reads the argument and gives the body bound to it, or answers the rejection and gives an
  // empty one.
  BoundBody (*bind)(shell::Invocation invocation);
  // The argument reading alone, as bind does it; null when the body takes none.
  ArgumentCheck read_argument;
  // The body runs on the worker that read the argument instead of on the blocking pool.
  bool on_worker = false;
};

struct CommandEntry {
  std::string_view name;
  CommandTask task;
  // Once answered, the heap's free memory goes back to the system (runtime::return_free_memory).
  bool returns_memory = false;
};
inline constexpr bool returns_memory = true;

// The shell's handler for every invocation: true when the name is a command (its task now owns
// the invocation), false when it is not (the invocation is left as it was).
bool invoke_handler(shell::Invocation& invocation);

// invoke_handler over a given table.
bool dispatch(std::span<const CommandEntry> table, shell::Invocation& invocation);

// The application's commands, as invoke_handler matches them.
std::span<const CommandEntry> command_table();

// The rejection text when the payload holds no readable argument record, or the record.
template <core::RequestRecord Request>
std::expected<Request, std::string> read_argument(std::string_view command,
                                                  const shell::Payload& payload);

namespace dispatch_detail {

std::string invalid_args(std::string_view command, std::string_view cause);
std::expected<core::JsonValue, std::string> request_value(std::string_view command,
                                                          const shell::Payload& payload);

template <typename Body>
struct body_traits;
template <typename Reply>
struct body_traits<std::expected<Reply, core::AppError> (*)()> {
  using request = void;
  using reply = Reply;
};
template <typename Reply, typename Request>
struct body_traits<std::expected<Reply, core::AppError> (*)(Request)> {
  using request = std::remove_cvref_t<Request>;
  using reply = Reply;
};

template <typename Reply>
void answer(shell::Resolver& resolver, const std::expected<Reply, core::AppError>& result) {
  if (result) {
    resolver.resolve(core::write_reply(*result));
  } else {
    resolver.reject(core::write_json(result.error().serialize()));
  }
}

}  // namespace dispatch_detail

template <core::RequestRecord Request>
std::expected<Request, std::string> read_argument(std::string_view command,
                                                  const shell::Payload& payload) {
  auto value = dispatch_detail::request_value(command, payload);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = core::read_value<Request>(*value);
  if (!record) return std::unexpected(dispatch_detail::invalid_args(command, record.error()));
  return record;
}

// The first half of one command's task: read its argument (if it takes one) and bind the body
// to it; the bound body, run wherever the table says, answers.
template <auto Body>
BoundBody bind_command(shell::Invocation invocation) {
  using traits = dispatch_detail::body_traits<decltype(Body)>;
  if constexpr (std::is_void_v<typename traits::request>) {
    return [resolver = std::move(invocation.resolver)]() mutable {
      dispatch_detail::answer(resolver, Body());
    };
  } else {
    auto request = read_argument<typename traits::request>(invocation.command, invocation.payload);
    if (!request) {
      invocation.resolver.reject_text(request.error());
      return {};
    }
    return [request = std::move(*request), resolver = std::move(invocation.resolver)]() mutable {
      dispatch_detail::answer(resolver, Body(std::move(request)));
    };
  }
}

namespace dispatch_detail {

template <auto Body>
std::expected<void, std::string> check_argument(std::string_view command,
                                                const shell::Payload& payload) {
  auto request = read_argument<typename body_traits<decltype(Body)>::request>(command, payload);
  if (!request) return std::unexpected(std::move(request.error()));
  return {};
}

template <auto Body>
constexpr ArgumentCheck argument_check() {
  if constexpr (std::is_void_v<typename body_traits<decltype(Body)>::request>) {
    return nullptr;
  } else {
    return &check_argument<Body>;
  }
}

}  // namespace dispatch_detail

// A table line's task: the command bound as above, and its argument reading alone; the body
// runs on the blocking pool.
template <auto Body>
inline constexpr CommandTask command_task{&bind_command<Body>,
                                          dispatch_detail::argument_check<Body>()};

// The same for a body that touches no file, database or engine: it runs on the worker.
template <auto Body>
inline constexpr CommandTask worker_task{&bind_command<Body>,
                                         dispatch_detail::argument_check<Body>(), true};

}  // namespace quorvelin::main
