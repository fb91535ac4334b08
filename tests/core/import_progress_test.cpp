/*
 * Checks which progress events an import reports and their exact JSON text. A Recorder installs
 * itself as the process's progress sink, an ImportRowMeter is opened with a total and a step, and
 * the static row_written() counts towards the meter that is alive at the time. The sink and the
 * current meter are shared state, so the scopes in these tests decide what is counted and who
 * hears of it.
 */
#include "core/import_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvelin::core {
namespace {

// Collects what the import reports while it lives, and removes its sink when it goes.
struct Recorder {
  std::vector<std::string> events;
  Recorder() {
    // The sink holds a pointer to this object, so a Recorder must stay where it was built and must
    // clear the sink before it goes.
    set_import_progress_sink([this](const ImportProgress& progress) {
      events.push_back(import_progress_event_json(progress));
    });
  }
  ~Recorder() { set_import_progress_sink(nullptr); }
};

TEST(import_progress, a_meter_reports_its_start_every_step_and_its_last_row) {
  Recorder recorder;
  {
    // With 5 rows and a step of 2 the reports come at 0, 2 and 4, and then at 5, because the last
    // row is reported even when it falls between steps.
    const ImportRowMeter meter(5, 2);
    for (int row = 0; row < 5; ++row) ImportRowMeter::row_written();
  }
  // Outside a meter nothing is counted.
  ImportRowMeter::row_written();
  const std::vector<std::string> expected{
      R"({"event":"import-progress","payload":{"stage":"writing","done":0,"total":5}})",
      R"({"event":"import-progress","payload":{"stage":"writing","done":2,"total":5}})",
      R"({"event":"import-progress","payload":{"stage":"writing","done":4,"total":5}})",
      R"({"event":"import-progress","payload":{"stage":"writing","done":5,"total":5}})",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST(import_progress, a_total_revised_down_to_the_rows_written_is_their_last_report) {
  Recorder recorder;
  {
    // A step of 100 is never reached, so the events seen are the start and the one sent when the
    // written rows equal the total.
    ImportRowMeter meter(9, 100);
    for (int row = 0; row < 3; ++row) ImportRowMeter::row_written();
    meter.revise_total(4);  // one more row to come: nothing to report yet
    // This fourth row meets the revised total of 4 and sends the closing report.
    ImportRowMeter::row_written();
    meter.revise_total(4);  // unchanged: no second report
  }
  {
    ImportRowMeter meter(7, 100);
    for (int row = 0; row < 2; ++row) ImportRowMeter::row_written();
    meter.revise_total(2);  // the rest were left out: every row is written
  }
  const std::vector<std::string> expected{
      R"({"event":"import-progress","payload":{"stage":"writing","done":0,"total":9}})",
      R"({"event":"import-progress","payload":{"stage":"writing","done":4,"total":4}})",
      R"({"event":"import-progress","payload":{"stage":"writing","done":0,"total":7}})",
      R"({"event":"import-progress","payload":{"stage":"writing","done":2,"total":2}})",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST(import_progress, nothing_is_reported_without_a_sink) {
  std::vector<std::string> events;
  {
    Recorder recorder;
    report_import_progress(ImportStage::reading, 0, 2);
    report_import_progress(ImportStage::converting, 0, 1);
    // Copied out while the recorder lives, since its own list ends with the scope.
    events = recorder.events;
  }
  // The recorder is gone by now, so a sink left in place would call through a dangling pointer.
  report_import_progress(ImportStage::reading, 1, 2);
  const ImportRowMeter meter(1);
  ImportRowMeter::row_written();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            R"({"event":"import-progress","payload":{"stage":"converting","done":0,"total":1}})");
}

}  // namespace
}  // namespace quorvelin::core
