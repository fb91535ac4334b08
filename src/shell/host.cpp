/*
 * Formats events as JSON and passes them to the publisher in a process-wide slot, and reports
 * start-up failures. publish_event() copies the shared pointer under the slot's lock and publishes
 * after releasing it, so a slow send does not block installing another publisher. A
 * ForwardingPublisher has its own lock around its send function.
 */
#include "shell/host.hpp"

#include <cstdio>

#include "core/json_writer.hpp"

namespace quorvelin::shell {
namespace {

int fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return 101;
}

struct InstalledPublisher {
  std::mutex mutex;
  std::shared_ptr<EventPublisher> publisher;
};

InstalledPublisher& installed_publisher() {
  static InstalledPublisher slot;
  return slot;
}

std::shared_ptr<EventPublisher> event_publisher() {
  auto& slot = installed_publisher();
  std::lock_guard lock(slot.mutex);
  return slot.publisher;
}

}  // namespace

int report_setup_failure(const std::string& hook_error) {
  return fatal("Failed to setup app: error encountered during setup hook: " + hook_error);
}

void publish_event(std::string_view name, std::string payload_json) {
  if (auto publisher = event_publisher()) publisher->publish(name, std::move(payload_json));
}

void set_event_publisher(std::shared_ptr<EventPublisher> publisher) {
  auto& slot = installed_publisher();
  std::lock_guard lock(slot.mutex);
  slot.publisher = std::move(publisher);
}

ForwardingPublisher::ForwardingPublisher(Send send) : send_(std::move(send)) {}

void ForwardingPublisher::publish(std::string_view name, std::string payload_json) {
  // Held during the send, so detach() returns only once a send in progress has finished. The send
  // function must not call publish() or detach() on this object, which would lock the mutex twice.
  std::lock_guard lock(mutex_);
  if (send_) send_(event_json(name, payload_json));
}

void ForwardingPublisher::detach() {
  std::lock_guard lock(mutex_);
  send_ = nullptr;
}

std::string event_json(std::string_view name, std::string_view payload_json) {
  std::string text = R"({"event":)";
  core::append_json_string(text, name);
  text += R"(,"payload":)";
  // The payload goes in as it stands, while the name is written as a JSON string: choose with
  // {"id":"1"} gives {"event":"choose","payload":{"id":"1"}}.
  text += payload_json;
  text += '}';
  return text;
}

}  // namespace quorvelin::shell
