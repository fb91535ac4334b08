#pragma once
// The chunking engine over a period's critical path. The path is computed afresh (and not
// stored as a run of its own); each of its entries that names an activity of the period
// becomes one chunking activity, in path order, with the activity's WBS path and code values.
// Hours become working days at a fixed 8 hours a day, whatever the activity's calendar.
//
// Only the critical-path run and the loads can fail: an unreadable configuration is the
// default one (grouping by WBS, level chosen by the engine), and entries without a usable id,
// float or date fall back one by one, at worst to an empty list of activities.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "db/wbs_codes.hpp"
#include "engines/chunking.hpp"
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

// One ChunkActivity per entry of `critical_path` (the "critical_path" member of a
// critical-path result) whose "activity_id" is a string naming one of `rows.activities`
// (a later row with the same id wins). Floats are read from JSON numbers only (else 0);
// a date that is missing, not a string or unreadable falls back: early start to 2000-01-01,
// early finish to the early start, late start and finish to the early ones.
std::vector<engines::ChunkActivity> build_chunk_activities(const nlohmann::json& critical_path,
                                                           const ChunkingRows& rows);

// The compact JSON text of the period's chart segments. The critical-path run's failures
// (ENGINE_PERIOD_NOT_FOUND, DATABASE_ERROR) and the loader's come back unchanged.
std::expected<std::string, core::AppError> execute_chunking(const std::string& project_id,
                                                            const std::string& period_id,
                                                            const engines::ChunkingConfig& config);

// The run_engine step of "chunking": reads "config" (read_chunking_config).
EngineResult chunking_step(const EngineRun& run);

}  // namespace quorvelin::services
