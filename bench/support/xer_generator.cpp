/*
 * Makes a whole XER text in two steps: a planner decides tasks, links, WBS, calendar exceptions
 * and baseline as a Plan, and Writer turns that Plan into tables. Inside the Plan things refer to
 * one another by index; in the text an id is that index plus a fixed base, so tables that refer to
 * each other must add the same base. One Random runs through planner and writer, so the same
 * options give the same text, and a draw added at one place changes the values drawn after it.
 */
#include "support/xer_generator.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace quorvelin::bench {
namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves on by a constant and the result is mixed from a copy of it. The arithmetic
  // relies on unsigned overflow wrapping around.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1. The bound must not be 0, as the remainder would then be undefined.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// The rows of Writer::tasks fill these 61 columns by position, so a column added or moved here has
// to be added or moved in the format there too.
constexpr std::string_view task_fields =
    "task_id\tproj_id\twbs_id\tclndr_id\tphys_complete_pct\trev_fdbk_flag\test_wt\tlock_plan_flag\t"
    "auto_compute_act_flag\tcomplete_pct_type\ttask_type\tduration_type\tstatus_code\ttask_code\t"
    "task_name\trsrc_id\ttotal_float_hr_cnt\tfree_float_hr_cnt\tremain_drtn_hr_cnt\tact_work_qty\t"
    "remain_work_qty\ttarget_work_qty\ttarget_drtn_hr_cnt\ttarget_equip_qty\tact_equip_qty\t"
    "remain_equip_qty\tcstr_date\tact_start_date\tact_end_date\tlate_start_date\tlate_end_date\t"
    "expect_end_date\tearly_start_date\tearly_end_date\trestart_date\treend_date\t"
    "target_start_date\ttarget_end_date\trem_late_start_date\trem_late_end_date\tcstr_type\t"
    "priority_type\tsuspend_date\tresume_date\tfloat_path\tfloat_path_order\tguid\ttmpl_guid\t"
    "cstr_date2\tcstr_type2\tdriving_path_flag\tact_this_per_work_qty\tact_this_per_equip_qty\t"
    "external_early_start_date\texternal_late_end_date\tcreate_date\tupdate_date\tcreate_user\t"
    "update_user\tlocation_id\tcrt_path_num";

// Twelve verbs and twelve objects give 144 pairs; the names add i / 144 to tell the rounds apart.
// Activity 150 takes verb 6 and object 0: "Procure foundations 1".
constexpr std::array<std::string_view, 12> verbs = {
    "Install", "Excavate",  "Pour",  "Inspect", "Commission", "Design",
    "Procure", "Fabricate", "Erect", "Test",    "Approve",    "Survey"};
constexpr std::array<std::string_view, 12> objects = {
    "foundations", "steel frame",  "roof deck",   "switchgear", "pipe rack",  "HVAC ducts",
    "cable trays", "control room", "access road", "drainage",   "substation", "east wing"};

// Dates are counted in whole days from 2025-01-06 (a Monday), all at 08:00 or 17:00.
std::string date_text(int day_offset, int hour) {
  using namespace std::chrono;
  // A negative offset gives a date before the project start, which a baseline shifted earlier can
  // need: day -10 is 2024-12-27.
  const year_month_day ymd{sys_days{year{2025} / January / 6} + days{day_offset}};
  return fmt::format("{:04}-{:02}-{:02} {:02}:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour);
}

enum class Progress { not_started, active, complete };

// What the generator decides about one activity, before any row is written. Days are
// calendar days from the project start.
struct PlannedTask {
  std::size_t wbs = 0;
  // The calendar's id in the text, 1 to 3; arrays kept by calendar are read with this minus one.
  int calendar = 1;
  int start_day = 0;
  int finish_day = 0;
  std::string_view task_type = "TT_Task";
  Progress progress = Progress::not_started;
  double percent = 0;
  double target_hours = 0;
  double remaining_hours = 0;
  double float_hours = 0;
  // The writer gets the late dates by moving the early ones by this many calendar days.
  int late_shift_days = 0;
  bool constrained = false;
  std::string name;
};

// pred and succ are positions in Plan::tasks. Both planners link from a lower position to a higher
// one, so the network has no cycle.
struct PlannedLink {
  std::size_t pred = 0;
  std::size_t succ = 0;
  std::string_view type = "PR_FS";
  int lag_hours = 0;
};

struct PlannedWbs {
  std::size_t parent = 0;  // index of the parent node; the root's parent is the EPS
  std::string name;
};

// One non-working (or half-working) day of a calendar, in days since 1899-12-30.
struct CalendarException {
  int serial = 0;
  bool half_day = false;
};

// The order of tasks gives them their ids and is what the links point into, so it must not change
// once links exist.
struct Plan {
  std::vector<PlannedWbs> wbs;
  std::vector<PlannedTask> tasks;
  std::vector<PlannedTask> baseline;  // the baseline project's copy of every task
  std::vector<PlannedLink> links;
  // One list per calendar, at the calendar's id minus one.
  std::array<std::vector<CalendarException>, 3> exceptions;
  int data_day = 0;
};

// Hours of a working day by calendar id minus one. The same 8, 10 and 24 are written out in
// Writer::calendars and have to agree with these.
constexpr std::array<double, 3> calendar_day_hours = {8.0, 10.0, 24.0};

// --- the chain shape ------------------------------------------------------------------------

Plan chain_plan(const XerGeneratorOptions& options, Random& random) {
  Plan plan;
  const std::size_t n = options.activities;
  // One root, eight nodes below it and at least eight work packages: 1,000 activities give 40
  // packages and 49 nodes.
  const std::size_t wbs_count = 1 + 8 + std::max<std::size_t>(8, n / 25);
  for (std::size_t i = 0; i < wbs_count; ++i)
    plan.wbs.push_back({i == 0   ? 0
                        : i <= 8 ? 0
                                 : 1 + (i % 8),
                        fmt::format("Work package {} of the synthetic project", i)});
  const std::array<int, 3> exception_counts = {24, 16, 4};
  for (std::size_t c = 0; c < 3; ++c) {
    int serial = 45658;  // 2025-01-01
    for (int i = 0; i < exception_counts[c]; ++i) {
      // Steps of 7 to 26 days keep the dates ascending and free of duplicates. The fourth of every
      // four is a half day.
      serial += 7 + static_cast<int>(random.below(20));
      plan.exceptions[c].push_back({serial, i % 4 == 3});
    }
  }
  const std::size_t work_packages = wbs_count - 9;
  // The baseline is planned like the project, with lengths and floats drawn again.
  for (auto* tasks : {&plan.tasks, &plan.baseline}) {
    for (std::size_t i = 0; i < n; ++i) {
      PlannedTask task;
      // The first and the last activity have no length. When there is just one, it becomes the
      // start milestone, because i == 0 is tested first below.
      const bool milestone = i == 0 || i + 1 == n;
      task.wbs = 9 + (work_packages ? i % work_packages : 0);
      // Of ten activities in a row, seven get calendar 1, two get calendar 2 and one gets calendar
      // 3.
      task.calendar = i % 10 < 7 ? 1 : i % 10 < 9 ? 2 : 3;
      // Spreads the starts over 150 days by position alone, without looking at the links: activity
      // 500 of 1,000 starts on day 75.
      task.start_day = static_cast<int>(i * 150 / std::max<std::size_t>(n, 1));
      task.finish_day = task.start_day + (milestone ? 0 : 1 + static_cast<int>(random.below(15)));
      task.task_type = milestone ? (i == 0 ? "TT_Mile" : "TT_FinMile") : "TT_Task";
      // Goes by position too: of 1,000 activities the first 200 are complete and the next 100
      // active.
      task.progress = i < n / 5        ? Progress::complete
                      : i < n * 3 / 10 ? Progress::active
                                       : Progress::not_started;
      task.percent = task.progress == Progress::complete ? 100
                     : task.progress == Progress::active ? 40
                                                         : 0;
      // The calendar days between start and finish times the calendar's hours: three days on
      // calendar 2 are 30 hours.
      task.target_hours =
          (task.finish_day - task.start_day) * calendar_day_hours[task.calendar - 1];
      task.remaining_hours = task.progress == Progress::complete ? 0.0 : task.target_hours;
      // From -40 to 432 hours in steps of 8; the tasks at 0 or below are flagged as driving by the
      // writer.
      task.float_hours = static_cast<double>(random.below(60)) * 8.0 - 40.0;
      task.late_shift_days = 2;
      task.constrained = i % 50 == 7;
      task.name = fmt::format("{} {} {}", verbs[i % verbs.size()],
                              objects[(i / verbs.size()) % objects.size()], i / 144);
      tasks->push_back(std::move(task));
    }
    // Without a baseline the second round and its draws are left out, so this option also changes
    // which links are drawn below.
    if (!options.with_baseline) break;
  }
  // Repeats stand for weights: 14 in 20 are finish-to-start, 3 start-to-start, 2 finish-to-finish
  // and 1 start-to-finish.
  constexpr std::array<std::string_view, 20> types = {
      "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS",
      "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_SS", "PR_SS", "PR_SS", "PR_FF", "PR_FF", "PR_SF"};
  constexpr std::array<int, 10> lags = {0, 0, 0, 0, 0, 0, 8, 16, -8, 40};
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t links = 1 + random.below(2);
    for (std::size_t k = 0; k < links; ++k) {
      // The first link goes to the activity just before and makes the chain. The second reaches
      // back up to 30 activities, for activity 100 to one of 70 to 99. The bound of i keeps the
      // unsigned subtraction from going below 0; the second link may also hit i - 1 again.
      const std::size_t pred = k == 0 ? i - 1 : i - 1 - random.below(std::min<std::size_t>(i, 30));
      // The lag is drawn before the type, as the first version of this generator did.
      const int lag = lags[random.below(lags.size())];
      plan.links.push_back({pred, i, types[random.below(types.size())], lag});
    }
  }
  plan.data_day = 120;
  return plan;
}

// --- the realistic shape --------------------------------------------------------------------

constexpr int stage_count = 5;
constexpr int waves_per_stage = 2;
// Ten levels of packages, two to a stage; packages of one level depend on finish milestones of the
// level before.
constexpr int level_count = stage_count * waves_per_stage;
constexpr std::size_t mean_package_size = 18;
constexpr std::array<std::string_view, stage_count> stage_names = {
    "Design", "Procurement", "Construction", "Fit-out", "Commissioning"};

// Working days (Monday to Friday) from the project start to calendar days.
int calendar_day(int working_day) { return working_day / 5 * 7 + working_day % 5; }

// Public holidays of every year the project can reach, on weekdays or not (P6 keeps them
// all); the five-day calendar also closes between Christmas and New Year, the continuous one
// only stops on Christmas Day. A few Saturdays of the six-day calendar work a half day.
std::array<std::vector<CalendarException>, 3> holiday_exceptions() {
  using namespace std::chrono;
  // Month and day pairs, used unchanged for each year of the loop below.
  constexpr std::array<std::pair<unsigned, unsigned>, 8> holidays = {
      {{1, 1}, {4, 18}, {4, 21}, {5, 5}, {5, 26}, {8, 25}, {12, 25}, {12, 26}}};
  // Counts days from 1899-12-30, the base of the exception dates in CALDATA; 2025-01-01 gives
  // 45658.
  const auto serial = [](int y, unsigned m, unsigned d) {
    return static_cast<int>(
        (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30}).count());
  };
  std::array<std::vector<CalendarException>, 3> out;
  for (int y = 2025; y <= 2032; ++y) {
    for (const auto& [m, d] : holidays) {
      out[0].push_back({serial(y, m, d), false});
      out[1].push_back({serial(y, m, d), false});
    }
    // The 25th and 26th are in the holiday list already, so the closing days begin at the 27th and
    // give no duplicates.
    for (unsigned d = 27; d <= 31; ++d) out[0].push_back({serial(y, 12, d), false});
    out[1].push_back({serial(y, 6, 14), true});
    out[2].push_back({serial(y, 12, 25), false});
  }
  // The June half day of a year is appended after that year's December holidays, so the six-day
  // list has to be sorted to run by date.
  for (auto& list : out)
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.serial < b.serial; });
  return out;
}

// Grows the plan task by task through add_task and link, which keep the bookkeeping for the later
// steps. A task is made after the tasks it waits for, and schedule() depends on that order. One
// object serves for one run, since run() moves the plan out.
class RealisticPlanner {
 public:
  RealisticPlanner(const XerGeneratorOptions& options, Random& random)
      : n_(options.activities), random_(random) {}

  Plan run() {
    plan_.exceptions = holiday_exceptions();
    plan_.wbs.push_back({0, "Synthetic project"});
    // The stages must take nodes 1 to 5, right after the root, because add_package works out a
    // stage's node from the level.
    for (const std::string_view stage : stage_names) plan_.wbs.push_back({0, std::string(stage)});
    // This is task 0, which packages without earlier ones wait for. It is made even when no
    // activities are asked for.
    add_task(0, "TT_Mile", 0, "Project start");
    // Leaves out the start and finish milestones; two activities or fewer have no body and no
    // packages.
    const std::size_t body = n_ > 2 ? n_ - 2 : 0;
    // The test for an empty body also keeps clamp from getting an upper limit below its lower one.
    // A body of 1,000 makes 55 packages.
    const std::size_t packages =
        body == 0 ? 0 : std::clamp<std::size_t>(body / mean_package_size, 1, body);
    std::vector<std::vector<std::size_t>> finishes_by_level(level_count);
    for (std::size_t k = 0; k < packages; ++k) {
      // The difference of two rounded-down shares: sizes differ by one at most and add up to the
      // body exactly. 1,000 in 55 packages gives sizes of 18 and 19.
      const std::size_t size = body * (k + 1) / packages - body * k / packages;
      // With 55 packages, 0 to 5 are level 0 and 6 begins level 1. With fewer than ten some levels
      // stay empty: two packages land on levels 0 and 5.
      const int level = static_cast<int>(k * level_count / packages);
      const std::vector<std::size_t> preds =
          level == 0 ? std::vector<std::size_t>{0} : predecessors(finishes_by_level[level - 1]);
      finishes_by_level[level].push_back(add_package(k, level, size, preds));
    }
    if (n_ > 1) {
      const std::size_t finish = add_task(0, "TT_FinMile", 0, "Project complete");
      // Ties the loose ends to the finish milestone, so no other task is left without a successor.
      // With two activities this links the start straight to the finish.
      for (std::size_t t = 0; t < finish; ++t)
        if (!has_successor_[t]) link(t, finish, "PR_FS", 0);
    }
    // Has to come last, as it reads the finished links and turns durations into dates.
    schedule();
    return std::move(plan_);
  }

 private:
  // The finish milestones of the previous level a package waits for: the one in its own
  // column and, for one package in three, another one as a cross link.
  std::vector<std::size_t> predecessors(const std::vector<std::size_t>& previous) {
    // An empty level before this one, as in small plans, makes the package wait for the project
    // start.
    if (previous.empty()) return {0};
    // column_ runs on over the levels and is not set back to 0; the remainder brings it into the
    // size of the level before.
    std::vector<std::size_t> out = {previous[column_++ % previous.size()]};
    if (random_.below(3) == 0) {
      const std::size_t other = previous[random_.below(previous.size())];
      // A draw that hits the package's own column is dropped, so that the same link is not made
      // twice.
      if (other != out.front()) out.push_back(other);
    }
    return out;
  }

  // Gives the index of the package's finish milestone, which packages of the next level may wait
  // for. size counts that milestone, so a package of 18 has 17 working tasks.
  std::size_t add_package(std::size_t k, int level, std::size_t size,
                          const std::vector<std::size_t>& preds) {
    // Level 3 is in the second stage: 3 / 2 = 1, hence node 2, "Procurement".
    const std::size_t stage_node = 1 + static_cast<std::size_t>(level / waves_per_stage);
    const std::size_t wbs = plan_.wbs.size();
    plan_.wbs.push_back({stage_node, fmt::format("{} package {}", stage_names[stage_node - 1], k)});
    const std::size_t workers = size > 1 ? size - 1 : 0;
    // Two to four chains, but no more than there are tasks for them. Each chain thus gets at least
    // one task, which the division by length and the back() calls below need.
    const std::size_t chains = std::min<std::size_t>(workers, 2 + random_.below(3));
    const int package_days = 45 + static_cast<int>(random_.below(41));
    std::vector<std::vector<std::size_t>> chain_tasks(chains);
    for (std::size_t c = 0; c < chains; ++c) {
      // Splits the tasks as run() splits the body: 17 tasks in three chains give 5, 6 and 6.
      const std::size_t length = workers * (c + 1) / chains - workers * c / chains;
      const std::size_t roll = random_.below(50);
      // Drawn once per chain, so its tasks share a calendar: 40 rolls in 50 give the five-day one,
      // 9 the six-day one and 1 the continuous one.
      const int calendar = roll < 40 ? 1 : roll < 49 ? 2 : 3;
      for (std::size_t p = 0; p < length; ++p) {
        // Each chain fills the package's span, give or take a fifth per activity.
        const int base = std::max(1, package_days / static_cast<int>(length));
        // With a base of 10 the draw is 0 to 4, less 2, so the task lasts 8 to 12 working days. A
        // base below 5 stays as it is.
        const int days =
            std::max(1, base + static_cast<int>(random_.below(base / 5 * 2 + 1)) - base / 5);
        const std::size_t t = add_task(wbs, "TT_Task", days, task_name(plan_.tasks.size()));
        plan_.tasks[t].calendar = calendar;
        // The first task of each chain waits for all of the package's predecessors; the later ones
        // reach them through the chain.
        if (p == 0) {
          for (const std::size_t pred : preds) link(pred, t, "PR_FS", 0);
        } else {
          // The new task is added to its chain at the end of the round, so back() is still the one
          // before it.
          chain_link(chain_tasks[c].back(), t);
          // A cross link from the chain before this one, a step behind.
          if (c > 0 && p - 1 < chain_tasks[c - 1].size() && random_.below(8) == 0)
            link(chain_tasks[c - 1][p - 1], t, "PR_FS", 0);
        }
        chain_tasks[c].push_back(t);
      }
    }
    const std::size_t finish =
        add_task(wbs, "TT_FinMile", 0, fmt::format("{} complete", plan_.wbs[wbs].name));
    // A package of one task has no chains, and its milestone takes over the links to the
    // predecessors.
    if (chains == 0)
      for (const std::size_t pred : preds) link(pred, finish, "PR_FS", 0);
    for (const auto& chain : chain_tasks) link(chain.back(), finish, "PR_FS", 0);
    return finish;
  }

  // Mostly finish-to-start; overlaps start or finish together with a lag, a few leads and
  // waits, now and then a start-to-finish hand-over.
  void chain_link(std::size_t pred, std::size_t succ) {
    // Of 40 rolls 26 give finish-to-start, 7 start-to-start, 6 finish-to-finish and 1
    // start-to-finish. Start-to-start lags are 8 to 40 hours, finish-to-finish 0 to 16 and
    // start-to-finish 16 to 40.
    const std::size_t roll = random_.below(40);
    if (roll < 26)
      link(pred, succ, "PR_FS", std::array{0, 0, 0, 8, 16, -8}[random_.below(6)]);
    else if (roll < 33)
      link(pred, succ, "PR_SS", 8 * (1 + static_cast<int>(random_.below(5))));
    else if (roll < 39)
      link(pred, succ, "PR_FF", 8 * static_cast<int>(random_.below(3)));
    else
      link(pred, succ, "PR_SF", 8 * (2 + static_cast<int>(random_.below(4))));
  }

  // Names as long as the chain shape's and a zone, so that both shapes give the same bytes
  // per activity.
  std::string task_name(std::size_t i) const {
    return fmt::format("{} {} {} - zone {:04}", verbs[i % verbs.size()],
                       objects[(i / verbs.size()) % objects.size()], i / 144, i % 9973);
  }

  // plan_.tasks, has_successor_ and preds_ grow together here and share one index, so tasks must
  // not be added in another way.
  std::size_t add_task(std::size_t wbs, std::string_view type, int working_days, std::string name) {
    PlannedTask task;
    task.wbs = wbs;
    task.task_type = type;
    task.finish_day = working_days;  // a duration until schedule() places it
    task.name = std::move(name);
    plan_.tasks.push_back(std::move(task));
    has_successor_.push_back(false);
    preds_.emplace_back();
    return plan_.tasks.size() - 1;
  }

  // Both tasks must exist already. preds_ keeps the link's position and not its address, as the
  // list of links moves when it grows.
  void link(std::size_t pred, std::size_t succ, std::string_view type, int lag_hours) {
    plan_.links.push_back({pred, succ, type, lag_hours});
    preds_[succ].push_back(plan_.links.size() - 1);
    has_successor_[pred] = true;
  }

  // A forward pass in working days (tasks are made in an order where every predecessor comes
  // first), then progress up to the data date a third of the way in, and the baseline.
  void schedule() {
    std::vector<int> start(plan_.tasks.size()), finish(plan_.tasks.size());
    for (std::size_t t = 0; t < plan_.tasks.size(); ++t) {
      const int length = plan_.tasks[t].finish_day;
      int earliest = 0;
      for (const std::size_t l : preds_[t]) {
        const PlannedLink& link = plan_.links[l];
        // Eight hours count as one working day on any calendar, so a lead of -8 becomes -1.
        const int lag = link.lag_hours / 8;
        // Each type is turned into an earliest start. For a task of 5 days, a finish-to-finish
        // link from a finish on day 20 with a lag of 1 day gives 20 + 1 - 5 = 16.
        const int from = link.type == "PR_FS"   ? finish[link.pred] + lag
                         : link.type == "PR_SS" ? start[link.pred] + lag
                         : link.type == "PR_FF" ? finish[link.pred] + lag - length
                                                : start[link.pred] + lag - length;
        // The latest demand wins, and as earliest begins at 0, a lead cannot pull a task before
        // the project start.
        earliest = std::max(earliest, from);
      }
      start[t] = earliest;
      finish[t] = earliest + length;
    }
    const int span = finish.empty() ? 0 : *std::max_element(finish.begin(), finish.end());
    // In working days, like start and finish; the plan gets it as a calendar day.
    const int data_day = span / 3;
    plan_.data_day = calendar_day(data_day);
    for (std::size_t t = 0; t < plan_.tasks.size(); ++t) {
      PlannedTask& task = plan_.tasks[t];
      const int length = finish[t] - start[t];
      task.start_day = calendar_day(start[t]);
      task.finish_day = calendar_day(finish[t]);
      const double day_hours = calendar_day_hours[task.calendar - 1];
      task.target_hours = length * day_hours;
      // A milestone on the data date itself is not yet complete, while a task with a length that
      // finishes there is.
      if (finish[t] <= data_day && (length > 0 || start[t] < data_day)) {
        task.progress = Progress::complete;
        task.percent = 100;
        task.remaining_hours = 0;
      } else if (start[t] < data_day) {
        task.progress = Progress::active;
        // A task here starts before the data date and finishes after it, so its length is above 0.
        // One from day 10 to 20 with the data date on 16 is 60 percent done and has 4 days left.
        task.percent = std::floor(100.0 * (data_day - start[t]) / length);
        task.remaining_hours = (finish[t] - data_day) * day_hours;
      } else {
        task.remaining_hours = task.target_hours;
      }
      // 0 to 232 hours, drawn and not found by a backward pass. The next line turns it into 0 to
      // 29 days, so that late dates and float agree.
      task.float_hours = 8.0 * static_cast<double>(random_.below(30));
      task.late_shift_days = static_cast<int>(task.float_hours / 8);
      task.constrained = t % 200 == 7 && task.progress == Progress::not_started;
      // Made whether or not a baseline is wanted, so leaving it out does not change the draws for
      // the rest of the text.
      plan_.baseline.push_back(baseline_copy(task));
    }
  }

  // The baseline planned two tasks in five up to two weeks earlier and had started nothing.
  PlannedTask baseline_copy(const PlannedTask& task) {
    PlannedTask copy = task;
    // The second draw is made for the shifted tasks alone and gives 0 to 10 calendar days. Start
    // and finish move together, so the length stays.
    const int earlier = random_.below(5) < 2 ? static_cast<int>(random_.below(11)) : 0;
    copy.start_day -= earlier;
    copy.finish_day -= earlier;
    copy.progress = Progress::not_started;
    copy.percent = 0;
    copy.remaining_hours = copy.target_hours;
    return copy;
  }

  std::size_t n_;
  Random& random_;
  Plan plan_;
  // Set by link() and read at the end of run() to find the tasks that nothing follows.
  std::vector<bool> has_successor_;
  // For each task, the positions of its incoming links in plan_.links.
  std::vector<std::vector<std::size_t>> preds_;
  std::size_t column_ = 0;
};

// --- writing the tables ---------------------------------------------------------------------

// A CALDATA text as P6 writes it: blanks for indentation, one entry per weekday, holidays
// as exceptions (serial days since 1899-12-30), some of them working a half day.
std::string caldata(const std::array<std::string_view, 7>& shifts,
                    const std::vector<CalendarException>& exceptions) {
  std::string out = "(0||CalendarData()(  (0||DaysOfWeek()(";
  for (std::size_t day = 0; day < 7; ++day) {
    // Weekdays are numbered from 1 while shifts begins at 0. An empty shift leaves the brackets
    // empty, which makes the day non-working.
    fmt::format_to(std::back_inserter(out), "    (0||{}()({}))", day + 1, shifts[day]);
  }
  out += "))  (0||VIEW(ShowTotal|Y)())  (0||Exceptions()(";
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    // A half day carries one shift from 08:00 to 12:00; a full day off has none.
    if (exceptions[i].half_day)
      fmt::format_to(std::back_inserter(out), "    (0||{}(d|{})(      (0||0(s|08:00|f|12:00)())))",
                     i, exceptions[i].serial);
    else
      fmt::format_to(std::back_inserter(out), "    (0||{}(d|{})())", i, exceptions[i].serial);
  }
  out += ")))";
  return out;
}

// Appends table after table to one string. The plan is its own, but the options and the random
// source are held by reference and must outlive it.
class Writer {
 public:
  Writer(const XerGeneratorOptions& options, Plan plan, Random& random)
      : options_(options), plan_(std::move(plan)), random_(random) {
    // An estimate of the bytes per activity plus 64 KiB for the fixed tables. A larger text still
    // fits, at the cost of copying the string as it grows.
    out_.reserve(options.activities * (options.with_baseline ? 1150 : 700) + 64 * 1024);
  }

  std::string run() {
    out_ +=
        "ERMHDR\t23.12\t2025-04-24\tProject\tplanner\tSynthetic Planner\tdbxDatabaseNoName\t"
        "Project Management\tGBP\n";
    currency();
    projects();
    calendars();
    wbs();
    resources();
    code_types();
    // The header is written once, and the rows of the project and of its baseline both follow
    // under it.
    fmt::format_to(std::back_inserter(out_), "%T\tTASK\n%F\t{}\n", task_fields);
    // Task ids begin at 100000 for the project and 500000 for the baseline, so the two ranges stay
    // apart up to 400,000 activities.
    tasks(generated_project_id, 100000, plan_.tasks);
    if (options_.with_baseline) tasks(generated_baseline_id, 500000, plan_.baseline);
    relationships();
    assignments();
    code_assignments();
    out_ += "%E\n";
    return std::move(out_);
  }

 private:
  template <typename... Args>
  void line(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
    out_.push_back('\n');
  }

  void currency() {
    out_ += "%T\tCURRTYPE\n%F\tcurr_id\tdecimal_digit_cnt\tcurr_symbol\tcurr_short_name\n";
    out_ += "%R\t1\t2\t\xC2\xA3\tGBP\n";
  }

  void projects() {
    out_ +=
        "%T\tPROJECT\n%F\tproj_id\tproject_flag\tproj_short_name\torig_proj_id\tclndr_id\t"
        "critical_drtn_hr_cnt\tlast_recalc_date\tplan_start_date\tcritical_path_type\n";
    // The project's recalculation date is the data date. The baseline's is the project start, and
    // its orig_proj_id names the project it belongs to.
    line("%R\t{}\tY\tSYN-{}\t\t1\t0\t{}\t{}\tCT_TotFloat", generated_project_id,
         options_.activities, date_text(plan_.data_day, 8), date_text(0, 8));
    if (options_.with_baseline)
      line("%R\t{}\tN\tSYN-{}-BL\t{}\t1\t0\t{}\t{}\tCT_TotFloat", generated_baseline_id,
           options_.activities, generated_project_id, date_text(0, 8), date_text(0, 8));
  }

  void calendars() {
    out_ +=
        "%T\tCALENDAR\n%F\tclndr_id\tdefault_flag\tclndr_name\tproj_id\tbase_clndr_id\t"
        "last_chng_date\tclndr_type\tday_hr_cnt\tweek_hr_cnt\tmonth_hr_cnt\tyear_hr_cnt\t"
        "rsrc_private\tclndr_data\n";
    constexpr std::string_view off = "";
    constexpr std::string_view office =
        "      (0||0(s|08:00|f|12:00)())      (0||1(s|13:00|f|17:00)())";
    constexpr std::string_view long_day =
        "      (0||0(s|07:00|f|12:00)())      (0||1(s|13:00|f|18:00)())";
    // From midnight to midnight, which stands for the whole day.
    constexpr std::string_view full_day = "      (0||0(s|00:00|f|00:00)())";
    // A calendar without a project is written as a base calendar. Months count as 4 weeks and
    // years as 52: a week of 40 hours gives 160 and 2,080.
    const auto row = [&](int id, std::string_view flag, std::string_view name,
                         std::string_view proj, int day, int week, std::string text) {
      line("%R\t{}\t{}\t{}\t{}\t\t2025-01-01 00:00\t{}\t{}\t{}\t{}\t{}\tN\t{}", id, flag, name,
           proj, proj.empty() ? "CA_Base" : "CA_Project", day, week, week * 4, week * 52, text);
    };
    row(1, "Y", "Standard 5 Day", "", 8, 40,
        caldata({off, office, office, office, office, office, off}, plan_.exceptions[0]));
    row(2, "N", "Site 6 Day", generated_project_id, 10, 60,
        caldata({off, long_day, long_day, long_day, long_day, long_day, long_day},
                plan_.exceptions[1]));
    row(3, "N", "Continuous 24h", "", 24, 168,
        caldata({full_day, full_day, full_day, full_day, full_day, full_day, full_day},
                plan_.exceptions[2]));
  }

  void wbs() {
    out_ +=
        "%T\tPROJWBS\n%F\twbs_id\tproj_id\tobs_id\tseq_num\test_wt\tproj_node_flag\t"
        "sum_data_flag\tstatus_code\twbs_short_name\twbs_name\tphase_id\tparent_wbs_id\t"
        "ev_user_pct\tev_etc_user_value\torig_cost\tindep_remain_total_cost\t"
        "ann_dscnt_rate_pct\tdscnt_period_type\tindep_remain_work_qty\tanticip_start_date\t"
        "anticip_end_date\tev_compute_type\tev_etc_compute_type\tguid\ttmpl_guid\t"
        "plan_open_state\n";
    // The root's parent is the EPS node, outside the export.
    for (std::size_t i = 0; i < plan_.wbs.size(); ++i) {
      // A node's id is 10000 plus its index, for the parent as well; tasks() adds the same base to
      // a task's WBS index.
      line(
          "%R\t{}\t{}\t1\t{}\t1\t{}\tN\tWS_Open\tW{}\t{}\t\t{}\t6\t0.88\t0.0000\t0.0000\t\t\t\t\t"
          "\tEC_Cmp_pct\tEE_Rem_hr\tg{:020}\t\t",
          10000 + i, generated_project_id, i, i == 0 ? "Y" : "N", i, plan_.wbs[i].name,
          i == 0 ? 9 : 10000 + plan_.wbs[i].parent, i);
    }
  }

  void resources() {
    out_ +=
        "%T\tRSRC\n%F\trsrc_id\tparent_rsrc_id\tclndr_id\trole_id\tshift_id\tuser_id\t"
        "pobs_id\tguid\trsrc_seq_num\temail_addr\temployee_code\toffice_phone\tother_phone\t"
        "rsrc_name\trsrc_short_name\trsrc_title_name\tdef_qty_per_hr\tcost_qty_type\t"
        "ot_factor\tactive_flag\tauto_compute_act_flag\tdef_cost_qty_link_flag\tot_flag\t"
        "curr_id\tunit_id\trsrc_type\tlocation_id\trsrc_notes\tload_tasks_flag\tlevel_flag\t"
        "last_checksum\n";
    for (int i = 0; i < resource_count; ++i)
      line(
          "%R\t{}\t\t1\t\t\t\t\tr{:020}\t{}\t\tE{:05}\t\t\tCrew {}\tCREW{}\t\t1\tQT_Hour\t\tY\tN"
          "\tN\tN\t1\t\t{}\t\t\t\t\t",
          7000 + i, i, i, i, i, i, i % 3 == 0 ? "RT_Equip" : "RT_Labor");
  }

  void code_types() {
    out_ +=
        "%T\tACTVTYPE\n%F\tactv_code_type_id\tactv_short_len\tseq_num\tactv_code_type\t"
        "proj_id\twbs_id\tactv_code_type_scope\texport_flag\n";
    line("%R\t1\t7\t0\tPhase\t\t\tAS_Global\t");
    line("%R\t2\t7\t1\tArea\t{}\t\tAS_Project\t", generated_project_id);
    out_ +=
        "%T\tACTVCODE\n%F\tactv_code_id\tparent_actv_code_id\tactv_code_type_id\t"
        "actv_code_name\tshort_name\tseq_num\tcolor\ttotal_assignments\n";
    // Codes 8000 to 8009 belong to type 1 and 8010 to 8019 to type 2; code_assignments() counts on
    // these ranges.
    for (int i = 0; i < code_values_per_type * 2; ++i)
      line("%R\t{}\t\t{}\tCode value {}\tC{}\t{}\t0000FF\t", 8000 + i, 1 + i / code_values_per_type,
           i, i, i % code_values_per_type);
  }

  void tasks(std::string_view proj_id, std::size_t first_id,
             const std::vector<PlannedTask>& planned) {
    for (std::size_t i = 0; i < planned.size(); ++i) {
      const PlannedTask& task = planned[i];
      const bool done = task.progress == Progress::complete,
                 active = task.progress == Progress::active;
      const std::string early_start = date_text(task.start_day, 8),
                        early_end = date_text(task.finish_day, 17);
      // Late dates keep the length of the early ones and move by the shift alone.
      const std::string late_start = date_text(task.start_day + task.late_shift_days, 8),
                        late_end = date_text(task.finish_day + task.late_shift_days, 17);
      // The arguments follow task_fields by position. The early dates also fill the target columns
      // and the actual ones where the progress calls for them, and the constraint date is the
      // early start.
      line(
          "%R\t{}\t{}\t{}\t{}\t{}\tN\t1\tN\tN\tCP_Drtn\t{}\tDT_FixedDUR2\t{}\tA{}\t{}\t\t{}"
          "\t{}\t{}\t0\t0\t0\t{}\t0\t0\t0\t{}\t{}\t{}\t{}\t{}\t\t{}\t{}\t\t\t{}\t{}\t{}\t{}\t{}\t"
          "PT_Normal\t\t\t\t\tt{:021}\t\t\t\t{}\t0\t0\t\t\t2024-09-05 16:08\t2025-04-10 09:53\t"
          "planner\tplanner\t\t",
          first_id + i, proj_id, 10000 + task.wbs, task.calendar, task.percent, task.task_type,
          done     ? "TK_Complete"
          : active ? "TK_Active"
                   : "TK_NotStart",
          1000 + i * 10, task.name, task.float_hours, task.float_hours / 2, task.remaining_hours,
          task.target_hours, task.constrained ? early_start : "", done || active ? early_start : "",
          done ? early_end : "", late_start, late_end, early_start, early_end, early_start,
          early_end, late_start, late_end, task.constrained ? "CS_MSOA" : "", i,
          task.float_hours <= 0 ? "Y" : "N");
    }
  }

  void relationships() {
    out_ +=
        "%T\tTASKPRED\n%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\tpred_proj_id\t"
        "pred_type\tlag_hr_cnt\tcomments\tfloat_path\taref\tarls\n";
    std::size_t id = 200000;
    for (const PlannedLink& link : plan_.links)
      line("%R\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t\t\t2025-06-11 09:40\t2025-04-11 08:00", id++,
           100000 + link.succ, 100000 + link.pred, generated_project_id, generated_project_id,
           link.type, link.lag_hours);
  }

  void assignments() {
    out_ +=
        "%T\tTASKRSRC\n%F\ttaskrsrc_id\ttask_id\tproj_id\tcost_qty_link_flag\trole_id\tacct_id"
        "\trsrc_id\tpobs_id\tskill_level\tremain_qty\ttarget_qty\tremain_qty_per_hr\t"
        "target_lag_drtn_hr_cnt\ttarget_qty_per_hr\tact_ot_qty\tact_reg_qty\t"
        "relag_drtn_hr_cnt\tot_factor\tcost_per_qty\ttarget_cost\tact_reg_cost\tact_ot_cost\t"
        "remain_cost\tact_start_date\tact_end_date\trestart_date\treend_date\t"
        "target_start_date\ttarget_end_date\trem_late_start_date\trem_late_end_date\t"
        "rollup_dates_flag\ttarget_crv\tremain_crv\tactual_crv\tts_pend_act_end_flag\tguid\t"
        "rate_type\tact_this_per_cost\tact_this_per_qty\tcurv_id\trsrc_type\t"
        "cost_per_qty_source_type\tcreate_user\tcreate_date\thas_rsrchours\ttaskrsrc_sum_id\n";
    for (std::size_t i = 0; i < plan_.tasks.size(); ++i) {
      // Three activities in five get a resource. A skipped one makes no draw.
      if (i % 5 >= 3) continue;
      const int start = plan_.tasks[i].start_day;
      // The same amounts on each row: 80 hours planned, 40 done and 40 left, at 85 an hour, hence
      // a cost of 6,800. The dates span five days from the task's start, whatever its own length.
      line(
          "%R\t{}\t{}\t{}\tY\t\t\t{}\t\t\t{}\t{}\t1\t0\t1\t0\t{}\t0\t\t85.0000\t{}\t0.0000\t"
          "0.0000\t0.0000\t\t\t\t\t{}\t{}\t{}\t{}\tY\t\t\t\tN\ta{:021}\tCOST_PER_QTY\t0.0000\t0\t\t"
          "RT_Labor\tST_Rsrc\tplanner\t2025-03-17 11:39\t\t",
          300000 + i, 100000 + i, generated_project_id, 7000 + random_.below(resource_count), 40,
          80, 40, 80 * 85, date_text(start, 8), date_text(start + 5, 17), date_text(start, 8),
          date_text(start + 5, 17), i);
    }
  }

  void code_assignments() {
    out_ += "%T\tTASKACTV\n%F\ttask_id\tactv_code_type_id\tactv_code_id\tproj_id\n";
    for (std::size_t i = 0; i < plan_.tasks.size(); ++i) {
      line("%R\t{}\t1\t{}\t{}", 100000 + i, 8000 + i % code_values_per_type, generated_project_id);
      // The second type changes its value every seven activities, the first with each one:
      // activity 15 gets codes 8005 and 8012.
      line("%R\t{}\t2\t{}\t{}", 100000 + i,
           8000 + code_values_per_type + (i / 7) % code_values_per_type, generated_project_id);
    }
  }

  // resources() writes ids 7000 to 7049 by this count, and assignments() draws from the same
  // range, so an assignment finds its resource.
  static constexpr int resource_count = 50;
  static constexpr int code_values_per_type = 10;

  const XerGeneratorOptions& options_;
  Plan plan_;
  Random& random_;
  std::string out_;
};

}  // namespace

// The match is exact, capitals included; other texts give nothing and leave the reaction to the
// caller.
std::optional<XerShape> xer_shape_from_text(std::string_view text) {
  if (text == "realistic") return XerShape::realistic;
  if (text == "chain") return XerShape::chain;
  return std::nullopt;
}

std::string generate_xer(const XerGeneratorOptions& options) {
  // Planner and writer share this one source, and the planner has to finish first, as the writer's
  // draws for resources carry on from there.
  Random random(options.seed);
  Plan plan = options.shape == XerShape::chain ? chain_plan(options, random)
                                               : RealisticPlanner(options, random).run();
  return Writer(options, std::move(plan), random).run();
}

}  // namespace quorvelin::bench
