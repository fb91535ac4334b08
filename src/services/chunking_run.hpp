#pragma once
// The chunking engine over a period's critical path. The path is computed afresh (and not
// stored as a run of its own) and read as the engine gives it; each of its entries that names
// an activity of the period becomes one chunking activity, in path order, with the activity's
// WBS path and code values.
// Hours become working days at a fixed 8 hours a day, whatever the activity's calendar.
//
// Only the critical-path run and the loads can fail: an unreadable configuration is the
// default one (grouping by WBS, level chosen by the engine).

#include <expected>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/wbs_codes.hpp"
#include "engines/chunking.hpp"
#include "engines/critical_path.hpp"
#include "services/engine_step.hpp"

namespace quorvelin::services {

// The configuration under the parameters' "config" key, or the default when there is none
// that reads.
engines::ChunkingConfig read_chunking_config(std::string_view parameters);

// What the segments read of the period besides its path.
struct ChunkingRows {
  const std::vector<db::ActivityRow>& activities;
  const std::vector<db::WbsNodeRow>& wbs_nodes;
  const db::ActivityCodeMap& activity_codes;
};

// One ChunkActivity per entry of the critical path that names one of `rows.activities` (a
// later row with the same id wins), as the path's stored text would give it: a float that is
// not finite is 0, and the late dates repeat the early ones (the path carries none).
std::vector<engines::ChunkActivity> build_chunk_activities(
    const std::vector<engines::CriticalPathActivity>& critical_path, const ChunkingRows& rows);

// The compact JSON text of the period's chart segments. The critical-path run's failures
// (ENGINE_PERIOD_NOT_FOUND, DATABASE_ERROR) and the loader's come back unchanged.
std::expected<std::string, core::AppError> execute_chunking(const std::string& project_id,
                                                            const std::string& period_id,
                                                            const engines::ChunkingConfig& config);

// The run_engine step of "chunking": reads "config" (read_chunking_config).
EngineResult chunking_step(const EngineRun& run);

}  // namespace quorvelin::services
