#include "core/import_progress.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace quorvelin::core {
namespace {

// The sink is called under this lock so that removing it waits for a call in progress; a
// sink only hands the report on (a post to the host's loop), so the lock is held briefly.
std::mutex sink_mutex;
ImportProgressSink installed_sink;

thread_local ImportRowMeter* current_meter = nullptr;

}  // namespace

std::string_view import_stage_name(ImportStage stage) {
  switch (stage) {
    case ImportStage::reading:
      return "reading";
    case ImportStage::converting:
      return "converting";
    case ImportStage::writing:
      return "writing";
  }
  return "reading";
}

std::string import_progress_event_json(const ImportProgress& progress) {
  return fmt::format(
      R"({{"event":"import-progress","payload":{{"stage":"{}","done":{},"total":{}}}}})",
      import_stage_name(progress.stage), progress.done, progress.total);
}

void set_import_progress_sink(ImportProgressSink sink) {
  std::lock_guard lock(sink_mutex);
  installed_sink = std::move(sink);
}

void report_import_progress(ImportStage stage, std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(sink_mutex);
  if (installed_sink) installed_sink(ImportProgress{stage, done, total});
}

ImportRowMeter::ImportRowMeter(std::uint64_t total, std::uint64_t step)
    : total_(total), step_(step == 0 ? 1 : step), outer_(current_meter) {
  current_meter = this;
  report_import_progress(ImportStage::writing, 0, total_);
}

ImportRowMeter::~ImportRowMeter() { current_meter = outer_; }

void ImportRowMeter::row_written() {
  ImportRowMeter* meter = current_meter;
  if (!meter) return;
  ++meter->done_;
  if (meter->done_ % meter->step_ == 0 || meter->done_ == meter->total_) {
    report_import_progress(ImportStage::writing, meter->done_, meter->total_);
  }
}

void ImportRowMeter::revise_total(std::uint64_t total) {
  if (total == total_) return;
  total_ = total;
  if (done_ == total_) report_import_progress(ImportStage::writing, done_, total_);
}

}  // namespace quorvelin::core
