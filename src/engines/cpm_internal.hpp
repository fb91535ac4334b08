#pragma once
// The private structures of a CPM run, shared by its three stages (see cpm.cpp): the network
// (cpm_network.cpp), the passes (cpm_passes.cpp) and the rows (cpm_rows.cpp).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/cpm.hpp"
#include "engines/id_index.hpp"
#include "engines/shared_text.hpp"
#include "engines/work_calendar.hpp"

namespace quorvelin::engines::cpm_detail {

using core::DateTime;

// An indexed activity and the calendar it is scheduled on, in index order.
struct Entry {
  const CpmActivity* activity;
  std::string_view calendar_key;
  const WorkingTime* calendar;
};

// A constraint with both its type and its date, the only kind the passes apply.
struct DatedConstraint {
  ConstraintType type;
  DateTime date;
};

// Where a text lies in the run's text block.
struct TextSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// An activity's own texts in the text block: id, P6 task id, task code, task name.
using ActivityTexts = std::array<TextSpan, 4>;

// What the passes and the rows read of an activity is copied beside it, in the order the passes
// visit, so they never chase the input records.
struct Node {
  std::string_view calendar_key;
  const WorkingTime* calendar;
  ActivityTexts texts;
  ActivityStatus status;
  bool alap;
  bool mandatory;
  // 0 for milestones.
  double duration;
  double remaining_hours;
  std::optional<DateTime> actual_start;
  std::optional<DateTime> actual_finish;
  std::optional<DatedConstraint> primary;
  std::optional<DatedConstraint> secondary;
};

struct Link {
  // Position among the kept relationships: the identity of a driving link.
  std::uint32_t kept = 0;
  std::uint32_t predecessor;
  std::uint32_t successor;
  RelationshipType type;
  double lag_hours;
  const WorkingTime* lag_calendar = nullptr;
  // The texts of a driving link: a row takes them from here, not from the predecessor's row.
  TextSpan predecessor_id{};
  TextSpan relationship_id;
};

// Relationships grouped by activity, each group in the order of the links it was built from,
// stored in place so a pass reads them in sequence.
struct Adjacency {
  std::vector<std::uint32_t> offsets;
  std::vector<Link> links;

  bool empty_for(std::uint32_t node) const { return offsets[node] == offsets[node + 1]; }
  std::span<const Link> of(std::uint32_t node) const {
    return {links.data() + offsets[node], offsets[node + 1] - offsets[node]};
  }
};

struct Network {
  // In index order once order_by_file has run.
  std::vector<Entry> entries;
  // The index order of each number of `index`.
  std::vector<std::uint32_t> index_order;
  // The entries in topological order with their scheduling fields, once the order is known.
  std::vector<Node> nodes;
  IdIndex index{0};
  std::vector<Link> links;
  Adjacency incoming;
  Adjacency outgoing;
  std::vector<std::uint32_t> order;
  std::vector<CpmWarning> warnings;
};

struct DatePair {
  DateTime start;
  DateTime finish;
};

struct Schedule {
  // Start and finish side by side: a pass reads both of a neighbour at once.
  std::vector<DatePair> early, late;
  // Kept-link numbers of the drivers; absent for no link.
  std::vector<std::optional<std::uint32_t>> start_driver, final_driver;
  DateTime project_finish;
};

inline CpmWarning counted_warning(std::string code, std::string message,
                                  std::vector<std::string> ids) {
  const auto count = static_cast<std::uint32_t>(ids.size());
  return CpmWarning{std::move(code), std::move(message), std::move(ids), count};
}

// Compiled calendars of one run, by key.
class Calendars {
 public:
  explicit Calendars(const CpmInput& input) {
    compiled_.reserve(input.calendars.size());
    for (const auto& [key, calendar] : input.calendars) {
      compiled_.emplace(key, WorkingTime(calendar));
    }
    twenty_four_hour_ = find(input.default_calendar_id);
    for (const auto& [key, calendar] : input.calendars) {
      if (calendar.standard_workday_hours >= 24.0) {
        twenty_four_hour_ = find(key);
        break;
      }
    }
  }

  const WorkingTime* find(std::string_view key) const {
    const auto it = compiled_.find(key);
    return it == compiled_.end() ? nullptr : &it->second;
  }
  const WorkingTime* twenty_four_hour() const { return twenty_four_hour_; }

 private:
  std::unordered_map<std::string_view, WorkingTime> compiled_;
  const WorkingTime* twenty_four_hour_ = nullptr;
};

// The texts of the rows, each written once into one block, in the order of the input records
// (which the rows, in topological order, are not): an activity's own four texts, a
// relationship's id, a calendar key once for all its rows.
class RowTexts {
 public:
  RowTexts(const CpmInput& input, const Network& network);

  // By index order.
  const ActivityTexts& of_entry(std::uint32_t entry) const { return entries_[entry]; }
  SharedText text(TextSpan span) const { return block_.text(span.offset, span.length); }
  // By position in the input.
  TextSpan relationship_id(std::size_t relationship) const {
    return relationship_ids_[relationship];
  }
  std::string_view view(TextSpan span) const { return block_.view(span.offset, span.length); }

  const SharedText& calendar(const Node& node) {
    if (node.calendar != last_calendar_) {
      auto [it, added] = calendars_.try_emplace(node.calendar);
      if (added) it->second = text(add(node.calendar_key));
      last_calendar_ = node.calendar;
      last_text_ = &it->second;
    }
    return *last_text_;
  }

 private:
  static std::size_t bytes_needed(const CpmInput& input, const Network& network);

  TextSpan add(std::string_view text) {
    return {static_cast<std::uint32_t>(block_.append(text)),
            static_cast<std::uint32_t>(text.size())};
  }

  SharedTextBlock block_;
  std::vector<ActivityTexts> entries_;
  std::vector<TextSpan> relationship_ids_;
  std::unordered_map<const WorkingTime*, SharedText> calendars_;
  const WorkingTime* last_calendar_ = nullptr;
  const SharedText* last_text_ = nullptr;
};

// The network stage: indexes the activities on their calendars, keeps the relationships whose
// ends are scheduled, warns of open ends and numbers the activities in topological order, with
// `texts` made for the rows. Fails with the description of a loop when the logic has one.
std::expected<void, std::string> build_network(const CpmInput& input, const Calendars& calendars,
                                               Network& network, std::optional<RowTexts>& texts);

// The passes: early dates, the project finish, late dates, then as-late-as-possible.
Schedule schedule_network(const CpmInput& input, const Network& network);

// The rows: one per node in topological order with its floats and flags, then the checks of the
// whole; the network's warnings move into the output.
TracedCpmOutput assemble(const CpmInput& input, Network& network, const Schedule& schedule,
                         RowTexts& texts);

}  // namespace quorvelin::engines::cpm_detail
