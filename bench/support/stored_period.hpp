#pragma once
// A synthetic period for the benchmarks that start from stored rows, as write_period_import
// stores them. By default it is the generator's realistic export of `activity_count`
// activities (support/xer_generator.hpp), parsed and converted as an import converts it.
// With QUORVELIN_BENCH_SHAPE=chain it is the first synthetic period instead: a layered random
// network of `activity_count` activities (100 per layer) with about 1.5
// relationships per activity (FS x5, SS, FF, SF out of 8; 30% with lags of -8 to +24 hours),
// three calendars with holidays, 3% date constraints, the first layers complete or in
// progress. Beside the logic it stores what P6 last scheduled (dates, floats, link counts), a
// WBS of 10 x 100 nodes and a primary baseline planning all but every 20th activity, each
// finishing from 0 to 9 days sooner than now. The same arguments give the same network; ids
// are fresh UUIDs.

#include <cstddef>
#include <optional>
#include <string>

#include "db/period_import.hpp"
#include "db/projects.hpp"
#include "engines/cpm.hpp"
#include "support/xer_generator.hpp"

namespace quorvelin::bench {

db::PeriodImport generate_period(const std::string& project_id, std::size_t activity_count);

// Stores generate_period's period as update `sequence` of the project (the project row with
// the first), its data date a week after the one before (2026-03-02T08:00 for the first); gives
// the period id, or none after printing the failure.
std::optional<std::string> store_weekly_period(const db::ProjectRow& project, int sequence,
                                               std::size_t activity_count);

// The CPM input of generate_period's period as a run over the stored period builds it, ids
// being the stored 36-character UUIDs.
engines::CpmInput stored_cpm_input(std::size_t activity_count);

// The generator shape the benchmarks use: QUORVELIN_BENCH_SHAPE ("realistic", the default, or
// "chain", the first generators). Exits with a message for any other text.
XerShape shape_from_environment();

}  // namespace quorvelin::bench
