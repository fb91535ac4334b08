#pragma once
// A synthetic period for the run_engine benchmarks, as the rows write_period_import stores: a
// layered random network of `activity_count` activities (100 per layer) with about 1.5
// relationships per activity (FS x5, SS, FF, SF out of 8; 30% with lags of -8 to +24 hours),
// three calendars with holidays, 3% date constraints, the first layers complete or in
// progress. Beside the logic it stores what P6 last scheduled (dates, floats, link counts), a
// WBS of 10 x 100 nodes and a primary baseline planning all but every 20th activity, each
// finishing from 0 to 9 days sooner than now. The same arguments give the same network; ids
// are fresh UUIDs.

#include <cstddef>
#include <string>

#include "db/period_import.hpp"

namespace quorvelin::bench {

db::PeriodImport generate_period(const std::string& project_id, std::size_t activity_count);

}  // namespace quorvelin::bench
