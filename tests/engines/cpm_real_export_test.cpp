// The CPM over real P6 exports, each read, converted and built into a CPM input the way an
// import and a critical-path run do it. Expected dates come from the export's own fields and
// the day-by-day walk of the activity's calendar, not from the engine's arithmetic.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engines/cpm.hpp"
#include "engines/day_by_day_walk.hpp"
#include "parser/schedule.hpp"
#include "services/critical_path_run.hpp"
#include "services/schedule_conversion.hpp"
#include "support/real_exports.hpp"

namespace quorvelin::engines {
namespace {

std::string export_bytes(const std::string& name) {
  std::ifstream in(quorvelin::testing::real_exports_dir() / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The first project of the export as a critical-path run sees it.
CpmInput cpm_input_of(const std::string& name) {
  const auto parsed = parser::parse_schedule(export_bytes(name), 0);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().detail().value_or(""));
  if (!parsed) return {};
  db::PeriodImport period = services::convert_schedule(*parsed, parsed->validation);
  auto input = services::build_cpm_input(
      {std::move(period.period), std::move(period.activities), std::move(period.relationships),
       std::move(period.calendars), std::move(period.calendar_exceptions)});
  EXPECT_TRUE(input) << (input ? "" : input.error().detail().value_or(""));
  return input ? std::move(*input) : CpmInput{};
}

const CpmActivity* activity_coded(const CpmInput& input, const std::string& task_code) {
  const auto it = std::find_if(input.activities.begin(), input.activities.end(),
                               [&](const CpmActivity& a) { return a.task_code == task_code; });
  return it == input.activities.end() ? nullptr : &*it;
}

const ScheduledActivity* row_coded(const CpmOutput& output, const std::string& task_code) {
  const auto& rows = output.scheduled_activities;
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const ScheduledActivity& a) {
    return a.task_code == task_code;
  });
  return it == rows.end() ? nullptr : &*it;
}

// Activity 340 "1ST FLOOR MASONARY WORK" is in progress with its actual start
// (2014-02-23 12:00) half a year after the data date (2013-08-03) and 110 h remaining, its
// predecessors finishing before that start. Its remaining work resumes at the actual start. Its
// calendar's working days (Sunday to Thursday and Saturday) count the calendar's day of 10 h
// (day_hr_cnt, not its 8-hour shift), so that date is used up and 110 h run from Monday
// 2014-02-24 over eleven working days to Saturday 2014-03-08 10:00.
TEST(cpm_real_exports, in_progress_work_resumes_at_an_actual_start_after_the_data_date) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  const CpmInput input = cpm_input_of("six-day-week-p6-8.2.xer");
  const CpmActivity* masonry = activity_coded(input, "340");
  ASSERT_NE(masonry, nullptr);
  ASSERT_EQ(masonry->status, ActivityStatus::Active);
  ASSERT_EQ(masonry->actual_start, core::make_datetime(2014, 2, 23, 12));
  ASSERT_EQ(masonry->remaining_duration_hours, 110.0);
  ASSERT_LT(input.data_date, *masonry->actual_start);
  const auto calendar =
      input.calendars.find(masonry->calendar_id.value_or(input.default_calendar_id));
  ASSERT_NE(calendar, input.calendars.end());

  const auto output = run_cpm(input);
  ASSERT_TRUE(output) << output.error().display();
  for (const ScheduledActivity& row : output->scheduled_activities) {
    EXPECT_LE(row.early_start, row.early_finish)
        << "task " << row.task_code.view() << " " << row.task_name.view();
  }
  const ScheduledActivity* row = row_coded(*output, "340");
  ASSERT_NE(row, nullptr);
  // What makes the actual start the resume point: no predecessor finishes after it.
  std::size_t predecessors = 0;
  for (const CpmRelationship& link : input.relationships) {
    if (link.successor_id != masonry->id) continue;
    ++predecessors;
    const auto it = std::find_if(
        output->scheduled_activities.begin(), output->scheduled_activities.end(),
        [&](const ScheduledActivity& a) { return a.activity_id == link.predecessor_id; });
    ASSERT_NE(it, output->scheduled_activities.end());
    EXPECT_EQ(link.relationship_type, RelationshipType::FS);
    EXPECT_LE(it->early_finish, *masonry->actual_start) << "task " << it->task_code.view();
  }
  EXPECT_EQ(predecessors, 2u);
  EXPECT_EQ(row->early_start, *masonry->actual_start);
  EXPECT_EQ(row->early_finish,
            testing::walk_forward(*masonry->actual_start, masonry->remaining_duration_hours,
                                  calendar->second));
  EXPECT_EQ(row->early_finish, core::make_datetime(2014, 3, 8, 10));
}

}  // namespace
}  // namespace quorvelin::engines
