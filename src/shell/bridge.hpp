#pragma once
// The core of both hosts. A host turns what its transport received into an Invocation (the
// command name, the payload, a resolver that carries the answer back) and hands it to
// Bridge::invoke; everything else, the invoke key check, dispatch, the not-found answer and
// the embedded files, lives here, so the window host and the browser host only move bytes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace quorvelin::shell {

// What the page sent with a command: a JSON text, or raw bytes.
struct Payload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data = "{}";
};

// The one-time answer channel to the page. The answer is a JSON text: the reply when resolved,
// the rejection's JSON value (an error payload object or a string) when rejected. The first
// answer wins; a resolver dropped unanswered rejects, so the page never waits forever.
class Resolver {
 public:
  using Answer = std::function<void(bool resolved, std::string json_text)>;

  explicit Resolver(Answer answer);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  void resolve(std::string reply_json);
  void reject(std::string rejection_json);
  // Rejects with `message` as a JSON string.
  void reject_text(std::string_view message);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Payload payload;
  Resolver resolver;
};

// Takes the invocation (and answers it later) when the command is known; leaves it untouched
// and returns false otherwise.
using InvokeHandler = std::function<bool(Invocation&)>;

// A fresh random invoke key: 64 lower-case hexadecimal digits from the system's random source.
std::string new_invoke_key();

class Bridge {
 public:
  Bridge(std::string key, InvokeHandler handler, AssetTable assets);

  const std::string& key() const { return key_; }
  // Compares in time independent of where the texts differ.
  bool key_matches(std::string_view candidate) const;

  // Answers "Invalid invoke key" for a wrong key and "Command <name> not found" for a name the
  // handler does not take; otherwise the handler owns the answer.
  void invoke(std::string_view key, Invocation invocation) const;

  std::optional<Asset> asset(std::string_view path) const { return lookup_asset(assets_, path); }

  // The start-up script every page of ours gets before its own scripts run: the invoke key, the
  // host's kind and the largest file the page may hand over.
  std::string startup_script(std::string_view host_kind) const;

 private:
  std::string key_;
  InvokeHandler handler_;
  AssetTable assets_;
};

}  // namespace quorvelin::shell
