// Every suite ends as the application does: work still queued on the runtime (a delete's sweep
// of its schedule rows, most often) is stopped and joined before exit() destroys the statics
// that work uses. Without it a sweep could run on into the destruction of the connection slot.

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "runtime/runtime.hpp"

namespace {

class StopRuntimeAtEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    quorvelin::db::stop_background_work();
    quorvelin::runtime::stop_runtime();
  }
};

[[maybe_unused]] const auto* const stop_runtime_at_end =
    ::testing::AddGlobalTestEnvironment(new StopRuntimeAtEnd);

}  // namespace
