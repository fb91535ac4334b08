#pragma once
// A synthetic stored period for the database and engine-run benchmarks: five calendars with
// holidays, a 1,000-node WBS, activity codes, resources, `activity_count` activities in a
// chain with extra start-to-start links, and a primary baseline holding a copy of every
// activity. Every row id is a fresh UUID; the period belongs to `project_id`.

#include <cstddef>
#include <string>

#include "db/period_import.hpp"

namespace quorvelin::bench {

db::PeriodImport generate_period_import(const std::string& project_id, std::size_t activity_count);

}  // namespace quorvelin::bench
