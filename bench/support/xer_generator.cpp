#include "support/xer_generator.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

namespace quorvelin::bench {
namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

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

constexpr std::array<std::string_view, 12> verbs = {
    "Install", "Excavate",  "Pour",  "Inspect", "Commission", "Design",
    "Procure", "Fabricate", "Erect", "Test",    "Approve",    "Survey"};
constexpr std::array<std::string_view, 12> objects = {
    "foundations", "steel frame",  "roof deck",   "switchgear", "pipe rack",  "HVAC ducts",
    "cable trays", "control room", "access road", "drainage",   "substation", "east wing"};

// Dates are counted in whole days from 2025-01-06 (a Monday), all at 08:00 or 17:00.
std::string date_text(int day_offset, int hour) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{year{2025} / January / 6} + days{day_offset}};
  return fmt::format("{:04}-{:02}-{:02} {:02}:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour);
}

// A CALDATA text as P6 writes it: blanks for indentation, one entry per weekday, holidays
// as exceptions (serial days since 1899-12-30), some of them working.
std::string caldata(const std::array<std::string_view, 7>& shifts, int exception_count,
                    Random& random) {
  std::string out = "(0||CalendarData()(  (0||DaysOfWeek()(";
  for (std::size_t day = 0; day < 7; ++day) {
    fmt::format_to(std::back_inserter(out), "    (0||{}()({}))", day + 1, shifts[day]);
  }
  out += "))  (0||VIEW(ShowTotal|Y)())  (0||Exceptions()(";
  int serial = 45658;  // 2025-01-01
  for (int i = 0; i < exception_count; ++i) {
    serial += 7 + static_cast<int>(random.below(20));
    if (i % 4 == 3)
      fmt::format_to(std::back_inserter(out), "    (0||{}(d|{})(      (0||0(s|08:00|f|12:00)())))",
                     i, serial);
    else
      fmt::format_to(std::back_inserter(out), "    (0||{}(d|{})())", i, serial);
  }
  out += ")))";
  return out;
}

class Writer {
 public:
  explicit Writer(const XerGeneratorOptions& options) : options_(options), random_(options.seed) {
    out_.reserve(options.activities * (options.with_baseline ? 1300 : 800) + 64 * 1024);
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
    tasks(generated_project_id, 100000, false);
    if (options_.with_baseline) tasks(generated_baseline_id, 500000, true);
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

  std::size_t wbs_count() const {
    return 1 + 8 + std::max<std::size_t>(8, options_.activities / 25);
  }

  void currency() {
    out_ += "%T\tCURRTYPE\n%F\tcurr_id\tdecimal_digit_cnt\tcurr_symbol\tcurr_short_name\n";
    out_ += "%R\t1\t2\t\xC2\xA3\tGBP\n";
  }

  void projects() {
    out_ +=
        "%T\tPROJECT\n%F\tproj_id\tproject_flag\tproj_short_name\torig_proj_id\tclndr_id\t"
        "critical_drtn_hr_cnt\tlast_recalc_date\tplan_start_date\tcritical_path_type\n";
    line("%R\t{}\tY\tSYN-{}\t\t1\t0\t{}\t{}\tCT_TotFloat", generated_project_id,
         options_.activities, date_text(120, 8), date_text(0, 8));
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
    constexpr std::string_view full_day = "      (0||0(s|00:00|f|00:00)())";
    const auto row = [&](int id, std::string_view flag, std::string_view name,
                         std::string_view proj, int day, int week, std::string text) {
      line("%R\t{}\t{}\t{}\t{}\t\t2025-01-01 00:00\t{}\t{}\t{}\t{}\t{}\tN\t{}", id, flag, name,
           proj, proj.empty() ? "CA_Base" : "CA_Project", day, week, week * 4, week * 52, text);
    };
    row(1, "Y", "Standard 5 Day", "", 8, 40,
        caldata({off, office, office, office, office, office, off}, 24, random_));
    row(2, "N", "Site 6 Day", generated_project_id, 10, 60,
        caldata({off, long_day, long_day, long_day, long_day, long_day, long_day}, 16, random_));
    row(3, "N", "Continuous 24h", "", 24, 168,
        caldata({full_day, full_day, full_day, full_day, full_day, full_day, full_day}, 4,
                random_));
  }

  void wbs() {
    out_ +=
        "%T\tPROJWBS\n%F\twbs_id\tproj_id\tobs_id\tseq_num\test_wt\tproj_node_flag\t"
        "sum_data_flag\tstatus_code\twbs_short_name\twbs_name\tphase_id\tparent_wbs_id\t"
        "ev_user_pct\tev_etc_user_value\torig_cost\tindep_remain_total_cost\t"
        "ann_dscnt_rate_pct\tdscnt_period_type\tindep_remain_work_qty\tanticip_start_date\t"
        "anticip_end_date\tev_compute_type\tev_etc_compute_type\tguid\ttmpl_guid\t"
        "plan_open_state\n";
    // Root (its parent is the EPS node, outside the export), eight areas, then work packages.
    for (std::size_t i = 0; i < wbs_count(); ++i) {
      const std::size_t parent = i == 0 ? 9 : i <= 8 ? 10000 : 10001 + (i % 8);
      line(
          "%R\t{}\t{}\t1\t{}\t1\t{}\tN\tWS_Open\tW{}\tWork package {} of the synthetic "
          "project\t\t{}\t6\t0.88\t0.0000\t0.0000\t\t\t\t\t\tEC_Cmp_pct\tEE_Rem_hr\tg{:020}\t\t",
          10000 + i, generated_project_id, i, i == 0 ? "Y" : "N", i, i, parent, i);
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
    for (int i = 0; i < code_values_per_type * 2; ++i)
      line("%R\t{}\t\t{}\tCode value {}\tC{}\t{}\t0000FF\t", 8000 + i, 1 + i / code_values_per_type,
           i, i, i % code_values_per_type);
  }

  void tasks(std::string_view proj_id, std::size_t first_id, bool baseline) {
    if (!baseline) fmt::format_to(std::back_inserter(out_), "%T\tTASK\n%F\t{}\n", task_fields);
    const std::size_t work_packages = wbs_count() - 9;
    for (std::size_t i = 0; i < options_.activities; ++i) {
      const bool milestone = i == 0 || i + 1 == options_.activities;
      const int start = static_cast<int>(i * 150 / std::max<std::size_t>(options_.activities, 1));
      const int length = milestone ? 0 : 1 + static_cast<int>(random_.below(15));
      const int calendar = i % 10 < 7 ? 1 : i % 10 < 9 ? 2 : 3;
      const double hours = length * (calendar == 1 ? 8.0 : calendar == 2 ? 10.0 : 24.0);
      const bool done = i < options_.activities / 5;
      const bool active = !done && i < options_.activities * 3 / 10;
      const double float_hours = static_cast<double>(random_.below(60)) * 8.0 - 40.0;
      const std::string early_start = date_text(start, 8),
                        early_end = date_text(start + length, 17);
      line(
          "%R\t{}\t{}\t{}\t{}\t{}\tN\t1\tN\tN\tCP_Drtn\t{}\tDT_FixedDUR2\t{}\tA{}\t{} {} {}\t\t{}"
          "\t{}\t{}\t0\t0\t0\t{}\t0\t0\t0\t{}\t{}\t{}\t{}\t{}\t\t{}\t{}\t\t\t{}\t{}\t{}\t{}\t{}\t"
          "PT_Normal\t\t\t\t\tt{:021}\t\t\t\t{}\t0\t0\t\t\t2024-09-05 16:08\t2025-04-10 09:53\t"
          "planner\tplanner\t\t",
          first_id + i, proj_id, 10009 + (work_packages ? i % work_packages : 0), calendar,
          done     ? 100
          : active ? 40
                   : 0,
          milestone ? (i == 0 ? "TT_Mile" : "TT_FinMile") : "TT_Task",
          done     ? "TK_Complete"
          : active ? "TK_Active"
                   : "TK_NotStart",
          1000 + i * 10, verbs[i % verbs.size()], objects[(i / verbs.size()) % objects.size()],
          i / 144, float_hours, float_hours / 2, done ? 0.0 : hours, hours,
          i % 50 == 7 ? date_text(start, 8) : "", done || active ? early_start : "",
          done ? early_end : "", date_text(start + 2, 8), date_text(start + length + 2, 17),
          early_start, early_end, early_start, early_end, date_text(start + 2, 8),
          date_text(start + length + 2, 17), i % 50 == 7 ? "CS_MSOA" : "", i,
          float_hours <= 0 ? "Y" : "N");
    }
  }

  void relationships() {
    out_ +=
        "%T\tTASKPRED\n%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\tpred_proj_id\t"
        "pred_type\tlag_hr_cnt\tcomments\tfloat_path\taref\tarls\n";
    constexpr std::array<std::string_view, 20> types = {
        "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS",
        "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_SS", "PR_SS", "PR_SS", "PR_FF", "PR_FF", "PR_SF"};
    constexpr std::array<int, 10> lags = {0, 0, 0, 0, 0, 0, 8, 16, -8, 40};
    std::size_t id = 200000;
    for (std::size_t i = 1; i < options_.activities; ++i) {
      const std::size_t links = 1 + (random_.below(2));
      for (std::size_t k = 0; k < links; ++k) {
        const std::size_t pred =
            k == 0 ? i - 1 : i - 1 - random_.below(std::min<std::size_t>(i, 30));
        line("%R\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t\t\t2025-06-11 09:40\t2025-04-11 08:00", id++,
             100000 + i, 100000 + pred, generated_project_id, generated_project_id,
             types[random_.below(types.size())], lags[random_.below(lags.size())]);
      }
    }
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
    for (std::size_t i = 0; i < options_.activities; ++i) {
      if (i % 5 >= 3) continue;
      const int start = static_cast<int>(i * 150 / std::max<std::size_t>(options_.activities, 1));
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
    for (std::size_t i = 0; i < options_.activities; ++i) {
      line("%R\t{}\t1\t{}\t{}", 100000 + i, 8000 + i % code_values_per_type, generated_project_id);
      line("%R\t{}\t2\t{}\t{}", 100000 + i,
           8000 + code_values_per_type + (i / 7) % code_values_per_type, generated_project_id);
    }
  }

  static constexpr int resource_count = 50;
  static constexpr int code_values_per_type = 10;

  const XerGeneratorOptions& options_;
  Random random_;
  std::string out_;
};

}  // namespace

std::string generate_xer(const XerGeneratorOptions& options) { return Writer(options).run(); }

}  // namespace quorvelin::bench
