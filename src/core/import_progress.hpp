#pragma once
// How far an import has got, for the host to show while the page waits for its answer: the
// stage, and within it how much of how much is done. The host installs a sink; the import
// reports through it from whichever thread it runs on. Nothing is reported while no sink is
// installed, and a report never waits on the page.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvelin::core {

enum class ImportStage { reading, converting, writing };

// "reading", "converting", "writing".
std::string_view import_stage_name(ImportStage stage);

struct ImportProgress {
  ImportStage stage;
  std::uint64_t done;
  std::uint64_t total;
};

// The host-to-page event of a report:
// {"event":"import-progress","payload":{"stage":"writing","done":5000,"total":91234}}.
std::string import_progress_event_json(const ImportProgress& progress);

using ImportProgressSink = std::function<void(const ImportProgress&)>;

// Installs the sink (an empty one removes it). Removing waits for a report in progress, so the
// host may go once it has removed its sink.
void set_import_progress_sink(ImportProgressSink sink);

void report_import_progress(ImportStage stage, std::uint64_t done, std::uint64_t total);

// Counts the rows an import writes and reports every `step` rows, and once when all are
// written. The total may start as a bound (rows still being converted may be left out) and be
// revised down as it becomes known; a revision to the rows already written is reported, so the
// last report is always of every row written. One meter at a time per thread: row_written()
// counts for the newest one.
class ImportRowMeter {
 public:
  static constexpr std::uint64_t default_step = 5000;
  explicit ImportRowMeter(std::uint64_t total, std::uint64_t step = default_step);
  ~ImportRowMeter();
  ImportRowMeter(const ImportRowMeter&) = delete;
  ImportRowMeter& operator=(const ImportRowMeter&) = delete;

  // One more row of the current thread's meter, if there is one.
  static void row_written();

  // The total as now known: never below the rows written so far.
  void revise_total(std::uint64_t total);

 private:
  std::uint64_t total_;
  std::uint64_t step_;
  std::uint64_t done_ = 0;
  ImportRowMeter* outer_;
};

}  // namespace quorvelin::core
