// The reader over synthetic exports of the benchmark generator: what the generator puts in
// must come out, in both encodings P6 writes.
#include <gtest/gtest.h>

#include "parser/schedule.hpp"
#include "support/xer_generator.hpp"

namespace quorvelin::parser {
namespace {

// One generator shape with the two totals that differ between shapes. The other expected counts
// are the same for both and stand as literals in the test.
struct ShapeCase {
  bench::XerShape shape;
  std::size_t wbs_nodes;   // root, its areas or stages, the work packages
  std::size_t exceptions;  // holidays of the three calendars
};

TEST(generated_export, reads_back_what_the_generator_wrote) {
  // The sums keep their parts visible: realistic expects 22 nodes and 184 exceptions, chain 21 and
  // 44.
  const ShapeCase cases[] = {{bench::XerShape::realistic, 1 + 5 + 16, 104 + 72 + 8},
                             {bench::XerShape::chain, 1 + 8 + 12, 24 + 16 + 4}};
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.shape == bench::XerShape::chain ? "chain" : "realistic");
    const std::string text = bench::generate_xer({.activities = 300, .shape = c.shape});
    EXPECT_EQ(text, bench::generate_xer({.activities = 300, .shape = c.shape}));  // deterministic

    std::string single_byte = text;  // the currency sign as P6 writes it
    // The two UTF-8 bytes C2 A3 become a lone A3, which is not valid UTF-8 and so sends the reader
    // down its Windows-1252 path. The generated text must contain the sign: replace throws
    // std::out_of_range when find returns npos.
    single_byte.replace(single_byte.find("\xC2\xA3"), 2, "\xA3");
    // The cast gives both pointers one type; without it the list mixes const and non-const
    // pointers and does not deduce.
    for (const std::string* bytes : {&text, static_cast<const std::string*>(&single_byte)}) {
      const auto schedule = parse_schedule(*bytes, 0);
      ASSERT_TRUE(schedule) << schedule.error().detail().value_or("");
      EXPECT_EQ(schedule->proj_id, bench::generated_project_id);
      EXPECT_EQ(schedule->tasks.size(), 300u);
      EXPECT_EQ(schedule->calendars.size(), 3u);
      EXPECT_EQ(schedule->wbs_nodes.size(), c.wbs_nodes);
      EXPECT_EQ(schedule->resources.size(), 50u);
      EXPECT_EQ(schedule->activity_code_types.size(), 2u);
      EXPECT_EQ(schedule->activity_code_values.size(), 20u);
      EXPECT_EQ(schedule->activity_code_assignments.size(), 600u);
      EXPECT_EQ(schedule->resource_assignments.size(), 180u);
      ASSERT_EQ(schedule->baselines.size(), 1u);
      EXPECT_EQ(schedule->baselines[0].proj_id, bench::generated_baseline_id);
      EXPECT_EQ(schedule->baselines[0].activities.size(), 300u);

      std::size_t links = 0;
      for (const auto& task : schedule->tasks) links += task.predecessor_count;
      // A link whose own task is missing from tasks would leave the sum below the number of
      // relationships.
      EXPECT_EQ(links, schedule->relationships.size());  // every link joins two of its tasks
      for (const std::string_view type : {"FS", "SS", "FF", "SF"}) {
        std::size_t count = 0;
        for (const auto& link : schedule->relationships) count += link.pred_type == type;
        EXPECT_GT(count, 0u) << type;
      }
      std::size_t exceptions = 0;
      for (const auto& calendar : schedule->calendars) {
        // Asserted, not expected, because the next line dereferences the pattern.
        ASSERT_TRUE(calendar.pattern) << calendar.clndr_id;
        exceptions += calendar.pattern->exceptions.size();
      }
      EXPECT_EQ(exceptions, c.exceptions);
      // These types must be absent altogether; an entry with a count of zero would fail too.
      for (const auto& warning : schedule->validation.warnings) {
        EXPECT_NE(warning.warning_type, "CALDATA_PARSE_FAILED");
        EXPECT_NE(warning.warning_type, "DANGLING_PREDECESSORS");
        EXPECT_NE(warning.warning_type, "ORPHAN_ACTIVITIES");
        EXPECT_NE(warning.warning_type, "NO_BASELINE");
      }
    }
  }
}

}  // namespace
}  // namespace quorvelin::parser
