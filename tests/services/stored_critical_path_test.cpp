/*
 * Checks how four figures are read out of the JSON text of a stored critical path. The first table
 * pairs valid JSON with the figures expected, and the second lists texts that must be refused.
 * Valid JSON of an unexpected shape is thus a success with empty figures, and only malformed text
 * is a failure.
 */
#include "services/stored_critical_path.hpp"

#include <gtest/gtest.h>

namespace quorvelin::services {
namespace {

TEST(StoredCriticalPath, FiguresAsAParsedDocumentGivesThem) {
  // near_critical is the number of array elements whatever their type, and first_float comes from
  // the first critical_path element only. An empty optional means no usable value; an empty array
  // counts as 0.
  struct Case {
    const char* text;
    std::optional<std::string> finish;
    std::optional<double> duration;
    std::optional<std::size_t> near_critical;
    std::optional<double> first_float;
  };
  // In the repeated critical_path the first element is the number 2, so no float is read, not the
  // 3 behind it. The last case is 2^64 - 1, too large for a signed 64-bit integer, and is compared
  // as a double.
  const Case cases[] = {
      {R"({"cpm_output": {"project_finish_date": "2026-02-27T17:00:00", "x": [1]},
           "critical_path": [{"total_float_hours": -8}, {"total_float_hours": 4.5}],
           "near_critical_activities": ["a", {"b": [1, 2]}, [3]],
           "total_critical_path_duration_hours": 1200})",
       "2026-02-27T17:00:00", 1200.0, 3, -8.0},
      {"{}", {}, {}, {}, {}},
      {"[1, 2]", {}, {}, {}, {}},
      {R"("cpm_output")", {}, {}, {}, {}},
      // A repeated key counts with its last value, whatever the first one was.
      {R"({"total_critical_path_duration_hours": 5, "total_critical_path_duration_hours": "5",
           "near_critical_activities": [1, 2], "near_critical_activities": [],
           "critical_path": [{"total_float_hours": 1}], "critical_path": [2, {"total_float_hours": 3}],
           "cpm_output": {"project_finish_date": "2026-01-01"}, "cpm_output": {}})",
       {},
       {},
       0,
       {}},
      {R"({"cpm_output": 7, "cpm_output": {"project_finish_date": 1,
           "project_finish_date": "2026-01-02"},
           "critical_path": [{"total_float_hours": 1, "total_float_hours": 2.25}],
           "near_critical_activities": "many", "near_critical_activities": [[], []]})",
       "2026-01-02",
       {},
       2,
       2.25},
      // The keys count only where the document places them.
      {R"({"summary": {"total_critical_path_duration_hours": 9,
                        "cpm_output": {"project_finish_date": "2026-01-03"}},
           "cpm_output": {"inner": {"project_finish_date": "2026-01-04"}},
           "critical_path": [[{"total_float_hours": 6}], {"total_float_hours": 7}],
           "near_critical_activities": 2})",
       {},
       {},
       {},
       {}},
      {R"({"critical_path": [{"total_float_hours": null}], "total_critical_path_duration_hours": 18446744073709551615})",
       {},
       18446744073709551615.0,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto figures = read_stored_critical_path(c.text);
    // Must succeed even where all four figures are empty.
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->project_finish_date, c.finish);
    EXPECT_EQ(figures->critical_path_duration_hours, c.duration);
    EXPECT_EQ(figures->near_critical_count, c.near_critical);
    EXPECT_EQ(figures->first_path_float_hours, c.first_float);
  }
}

TEST(StoredCriticalPath, TextThatIsNotOneJsonValue) {
  // Among these, 1e999 overflows a double, \xff is not valid UTF-8, and \x01 is a raw control
  // character, which JSON forbids inside strings.
  for (const char* text : {"", "  ", "{oops", R"({"a": 1} {"b": 2})", R"({"a": 1,})", "{'a': 1}",
                           R"({"total_critical_path_duration_hours": 1e999})", "[1] x",
                           "{\"a\": \"\xff\"}", "{\"a\": \"\x01\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_stored_critical_path(text));
  }
  // Whitespace around a single value is allowed, so "[1] x" above fails for its extra text.
  EXPECT_TRUE(read_stored_critical_path(" \n{\"a\": 1}\t\r\n"));
}

}  // namespace
}  // namespace quorvelin::services
