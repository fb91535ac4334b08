/*
 * Checks the invoke key of a page's command, hands the command to the handler and sees that one
 * answer goes back. Bridge::invoke rejects a wrong key before the handler runs, and answers itself
 * when the handler returns false. The answer travels through a Resolver, whose state moves with
 * it, so the duty to answer passes to the new holder.
 */
#include "shell/bridge.hpp"

#include <random>

#include <fmt/format.h>

#include "core/file_limit.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"

namespace quorvelin::shell {
namespace {
constexpr std::string_view log_target = "quorvelin::shell::bridge";
}

struct Resolver::State {
  Answer answer;
  bool answered = false;
};

Resolver::Resolver(Answer answer) : state_(std::make_unique<State>(State{std::move(answer)})) {}

// Leaves the source with a null state_, so its destructor sends no second answer.
Resolver::Resolver(Resolver&&) noexcept = default;

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // The command held so far is rejected first; otherwise replacing its state would drop it
    // unanswered.
    if (state_ && !state_->answered) reject_text("The command ended without an answer");
    state_ = std::move(other.state_);
  }
  return *this;
}

Resolver::~Resolver() {
  if (state_ && !state_->answered) reject_text("The command ended without an answer");
}

void Resolver::resolve(std::string reply_json) {
  if (!state_ || state_->answered) return;
  // Set before the call, so a second answer made from inside answer is ignored.
  state_->answered = true;
  state_->answer(true, std::move(reply_json));
}

void Resolver::reject(std::string rejection_json) {
  if (!state_ || state_->answered) return;
  state_->answered = true;
  state_->answer(false, std::move(rejection_json));
}

void Resolver::reject_text(std::string_view message) {
  std::string text;
  core::append_json_string(text, message);
  reject(std::move(text));
}

std::string new_invoke_key() {
  std::random_device source;
  std::string key;
  // Zero padding keeps the length fixed: 0x2a becomes "0000002a", and eight words give 64 digits.
  for (int word = 0; word < 8; ++word) key += fmt::format("{:08x}", source());
  return key;
}

Bridge::Bridge(std::string key, InvokeHandler handler, AssetTable assets)
    : key_(std::move(key)), handler_(std::move(handler)), assets_(assets) {}

bool Bridge::key_matches(std::string_view candidate) const {
  if (candidate.size() != key_.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key_.size(); ++i) {
    // Differing bits accumulate without an early exit: 'a' against 'c' leaves 0x02, which later
    // equal bytes cannot clear.
    difference |= static_cast<unsigned char>(key_[i] ^ candidate[i]);
  }
  return difference == 0;
}

void Bridge::invoke(std::string_view key, Invocation invocation) const {
  if (!key_matches(key)) {
    core::log::warn(log_target, "refused an invocation of {} without the invoke key",
                    invocation.command);
    invocation.resolver.reject_text("Invalid invoke key");
    return;
  }
  // A handler that returns true without moving the resolver out still gets the page a rejection,
  // when invocation is destroyed.
  if (handler_(invocation)) return;
  invocation.resolver.reject_text(fmt::format("Command {} not found", invocation.command));
}

std::string Bridge::startup_script(std::string_view host_kind) const {
  std::string key_text;
  std::string host_text;
  core::append_json_string(key_text, key_);
  core::append_json_string(host_text, host_kind);
  // Doubled braces are fmt's escape for literal ones; both texts arrive already quoted as JSON
  // strings.
  return fmt::format(
      "Object.defineProperty(window, '__QUORVELIN__', {{value: Object.freeze({{key: {}, host: "
      "{}, max_upload_bytes: {}}}), writable: false, configurable: false}});",
      key_text, host_text, core::MAX_FILE_SIZE_BYTES);
}

}  // namespace quorvelin::shell
