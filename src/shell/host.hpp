#pragma once
// What both hosts share: start-up's failure report, and the channel for events from the native
// side to the page.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvelin::shell {

// The set-up hook, called once before any command is handled; an error text stops start-up.
using SetupHook = std::function<std::expected<void, std::string>()>;

// Called once, after a host that ran its set-up hook has stopped and before it goes: the place
// to drain and join the runtime's pools and close the database. Whatever a closure still holds
// of the host (its chooser, its event publisher, the way back of an answer) stays valid and
// does nothing by then, so the join cannot wait on the host.
using TeardownHook = std::function<void()>;

// Reports a set-up failure the way start-up must ("Failed to setup app: error encountered
// during setup hook: " and the hook's text, on standard error) and gives the exit status 101.
int report_setup_failure(const std::string& hook_error);

// Sends events to the page the running host shows. Calls may come from any thread.
class EventPublisher {
 public:
  virtual ~EventPublisher() = default;
  // The page receives {"event": name, "payload": <payload_json>}; `payload_json` is a JSON text.
  virtual void publish(std::string_view name, std::string payload_json) = 0;
};

// Sends an event through the installed publisher; nothing is sent while no host runs, or to a
// page that is not open.
void publish_event(std::string_view name, std::string payload_json);
// Installs `publisher` (shared with every call in progress); nullptr installs none.
void set_event_publisher(std::shared_ptr<EventPublisher> publisher);

// A publisher that hands each event's JSON text to `send` until it is detached; a host installs
// one and detaches it before it goes, so a command still holding it reaches nothing that is gone.
class ForwardingPublisher final : public EventPublisher {
 public:
  using Send = std::function<void(std::string event_json)>;
  explicit ForwardingPublisher(Send send);
  void publish(std::string_view name, std::string payload_json) override;
  void detach();

 private:
  std::mutex mutex_;
  Send send_;
};

// The event's JSON text as the page receives it.
std::string event_json(std::string_view name, std::string_view payload_json);

}  // namespace quorvelin::shell
