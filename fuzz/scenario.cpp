// The what-if scenario reader, and a scenario that reads run over a small schedule. A scenario
// that reads must also read back, unchanged, from the text it is stored as.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/critical_path.hpp"
#include "engines/cpm_test_support.hpp"
#include "engines/what_if.hpp"
#include "engines/what_if_scenario.hpp"

namespace {

using namespace quorvelin::engines;
using namespace quorvelin::engines::testing;

// A chain A -> B -> C beside a lone D, linked start-to-start with a lag into D, so that the
// scenario's targets by id, by code and by several ids can all be met.
struct Base {
  CpmInput input = schedule_on_w();
  CriticalPathResult result;

  Base() {
    add_task(input, "A", 16);
    add_task(input, "B", 8);
    add_task(input, "C", 24);
    add_task(input, "D", 4);
    add_link(input, "A", "B");
    add_link(input, "B", "C");
    add_link(input, "A", "D", RelationshipType::SS, 4);
    auto run = run_critical_path(input);
    if (!run) std::abort();
    result = std::move(*run);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Base base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto scenario = ScenarioDefinition::deserialize(text);
  if (!scenario) return 0;
  const auto stored = scenario->serialize();
  auto reread = ScenarioDefinition::deserialize(stored);
  if (!reread || !(*reread == *scenario)) std::abort();
  (void)run_what_if(base.input, *scenario, base.result);
  return 0;
}
