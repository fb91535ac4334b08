#pragma once
// The trending engine over every stored period of a project. The trend always covers all the
// project's periods, whatever period the request names; a period's figures come from its
// activity rows and from its latest stored critical-path and baseline-comparison runs, so a
// period whose critical path was never run trends at its data date with zeros (and the
// engine's TRENDING_NO_CPM warning).

#include <expected>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/actions.hpp"
#include "engines/trending.hpp"

namespace quorvelin::services {

// One OpenAction per open action row, same order: the priority keeps its low 32 bits, and a
// target date that reads as no stored date-time is none. Never fails.
std::vector<engines::OpenAction> collect_trend_inputs(const std::vector<db::ActionRow>& actions);

// The compact JSON text of the project's trend. Loads the periods and open actions, then the
// period snapshots, as two blocking steps (their loaders' errors come back unchanged); an
// engine failure is DATABASE_ERROR "Trending engine error: " with its debug text ("NoPeriods"
// for a project without a readable period).
std::expected<std::string, core::AppError> execute_trending(const std::string& project_id);

}  // namespace quorvelin::services
