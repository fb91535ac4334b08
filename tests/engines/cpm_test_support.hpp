/*
 * Builds CpmInput values in memory for the tests. A test starts from schedule_on_w, then adds
 * tasks and links by id in the order it wants the rows, and changes single fields before running
 * the engine. Links name tasks by text only, so nothing here checks that an id exists.
 */
#pragma once
// Small schedules for the CPM tests: calendar "W" is Monday to Friday with 8 hours from
// midnight, the data date is Monday 2024-01-08 00:00, and lags use the predecessor's calendar.

#include <string>

#include "engines/cpm.hpp"

namespace quorvelin::engines::testing {

inline core::DateTime jan(unsigned day, int hour = 0, int minute = 0) {
  return core::make_datetime(2024, 1, day, hour, minute);
}

inline WorkCalendar calendar_w() {
  WorkCalendar calendar;
  for (std::size_t weekday = 1; weekday <= 5; ++weekday) calendar.week[weekday] = {8.0, true};
  calendar.standard_workday_hours = 8.0;
  return calendar;
}

inline WorkCalendar every_day(double hours) {
  WorkCalendar calendar;
  for (auto& day : calendar.week) day = {hours, true};
  calendar.standard_workday_hours = hours;
  return calendar;
}

inline CpmInput schedule_on_w() {
  CpmInput input;
  input.default_calendar_id = "W";
  input.calendars["W"] = calendar_w();
  input.data_date = jan(8);
  return input;
}

// The reference points into input.activities, and a later add_task may move the elements, so set
// extra fields before adding the next task.
inline CpmActivity& add_task(CpmInput& input, const std::string& id, double hours,
                             ActivityStatus status = ActivityStatus::NotStarted) {
  CpmActivity activity;
  activity.id = id;
  activity.p6_task_id = "p6-" + id;
  activity.task_code = id + "1";
  activity.task_name = "Task " + id;
  activity.calendar_id = "W";
  activity.remaining_duration_hours = hours;
  activity.status = status;
  input.activities.push_back(activity);
  return input.activities.back();
}

// The type comes before the lag here, but the relationship's own fields take the lag first.
// Linking the same pair twice repeats the id, such as "A-B".
inline void add_link(CpmInput& input, const std::string& predecessor, const std::string& successor,
                     RelationshipType type = RelationshipType::FS, double lag_hours = 0.0) {
  input.relationships.push_back(
      {predecessor + "-" + successor, predecessor, successor, lag_hours, type});
}

}  // namespace quorvelin::engines::testing
