#include "engines/cpm.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/large_pages.hpp"
#include "engines/id_index.hpp"

// A run in three stages over one private network of the input:
//  1. the network: activities indexed on their calendar (or left out with a warning),
//     relationships kept when both ends are scheduled, open ends, Kahn's topological order,
//     and the description of a loop when the order cannot cover every activity;
//  2. the passes: early dates in topological order by status, the project finish, late dates
//     in reverse order, then not-started as-late-as-possible activities moved onto their later
//     late dates;
//  3. the rows: floats, flags, driving links and constraint effects, then the consistency and
//     no-critical-path checks.
// Activities are numbered in the order the file gives them ("index order": P6 task ids that are
// numbers by value, then the task code) and, once the topological order is known, renumbered by
// topological position; every list and date lives in a vector under that number, so the passes
// do no hashing and walk memory front to back. Relationships are kept in the index order of
// their predecessor, then of their successor. So every choice between equals (the driving link
// among equal dates, the topological order, and through both the critical path) follows the
// file, never the order of the input or the ids an import made up. The texts the rows carry are
// copied once, in input order, into one block that the rows share (see SharedText); the rows
// are built from the run's own structures, never from the input records.

namespace quorvelin::engines {
namespace {

using core::DateTime;

constexpr int kStartSearchDates = 3650;
constexpr double kCriticalFloatHours = 0.01;
constexpr double kConsistencyHours = 0.01;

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

Adjacency build_adjacency(std::size_t node_count, const std::vector<Link>& links,
                          bool by_successor) {
  const auto owner = [by_successor](const Link& link) {
    return by_successor ? link.successor : link.predecessor;
  };
  Adjacency adjacency;
  adjacency.offsets.assign(node_count + 1, 0);
  for (const Link& link : links) ++adjacency.offsets[owner(link) + 1];
  for (std::size_t i = 0; i < node_count; ++i) adjacency.offsets[i + 1] += adjacency.offsets[i];
  adjacency.links.resize(links.size());
  std::vector<std::uint32_t> fill(adjacency.offsets.begin(), adjacency.offsets.end() - 1);
  for (const Link& link : links) adjacency.links[fill[owner(link)]++] = link;
  return adjacency;
}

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

CpmWarning single_warning(std::string code, std::string message, const std::string& id) {
  return CpmWarning{std::move(code), std::move(message), {id}, 1};
}

CpmWarning counted_warning(std::string code, std::string message, std::vector<std::string> ids) {
  const auto count = static_cast<std::uint32_t>(ids.size());
  return CpmWarning{std::move(code), std::move(message), std::move(ids), count};
}

// Compiled calendars of one run, by key.
class Calendars {
 public:
  explicit Calendars(const CpmInput& input) : map_(input.calendars) {
    compiled_.reserve(map_.size());
    for (const auto& [key, calendar] : map_) compiled_.emplace(key, WorkingTime(calendar));
    twenty_four_hour_ = find(input.default_calendar_id);
    for (const auto& [key, calendar] : map_) {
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
  const CalendarMap& map_;
  std::unordered_map<std::string_view, WorkingTime> compiled_;
  const WorkingTime* twenty_four_hour_ = nullptr;
};

double duration_of(const CpmActivity& activity) {
  return activity.task_type == TaskType::Task ? activity.remaining_duration_hours : 0.0;
}

bool has_type(const CpmActivity& activity, std::initializer_list<ConstraintType> types) {
  const auto matches = [&](const std::optional<ConstraintType>& type) {
    return type && std::find(types.begin(), types.end(), *type) != types.end();
  };
  return matches(activity.constraint_type) || matches(activity.secondary_constraint_type);
}

bool is_alap(const CpmActivity& activity) {
  return has_type(activity, {ConstraintType::AsLateAsPossible});
}

std::optional<DatedConstraint> dated(const std::optional<ConstraintType>& type,
                                     const std::optional<DateTime>& date) {
  if (!type || !date) return std::nullopt;
  return DatedConstraint{*type, *date};
}

Node make_node(const Entry& entry, const ActivityTexts& texts) {
  const CpmActivity& activity = *entry.activity;
  return Node{entry.calendar_key,
              entry.calendar,
              texts,
              activity.status,
              is_alap(activity),
              has_type(activity, {ConstraintType::MandatoryStart, ConstraintType::MandatoryFinish}),
              duration_of(activity),
              activity.remaining_duration_hours,
              activity.actual_start,
              activity.actual_finish,
              dated(activity.constraint_type, activity.constraint_date),
              dated(activity.secondary_constraint_type, activity.secondary_constraint_date)};
}

// Nodes are made in topological order, which is not the order of the input records; asking
// for the records a few nodes ahead hides part of the wait for memory.
constexpr std::uint32_t kPrefetchDistance = 8;

void prefetch_record(const CpmActivity* record) {
  const auto* bytes = reinterpret_cast<const char*>(record);
  for (std::size_t offset = 0; offset < sizeof(CpmActivity); offset += 64) {
    __builtin_prefetch(bytes + offset);
  }
}

// How far the id lookups run ahead of their use: the slots of the ids are fetched this many
// records early, the ids' bytes (for a lookup of an indexed id) half as early.
constexpr std::size_t kLookahead = 16;

// The id hashes of the records up to kLookahead ahead of the one in hand, in a ring. A record's
// ids are hashed as it comes within reach and their slots asked for at once, so the input
// (mostly not in the cache) is read in one pass and the waits for the index overlap.
template <typename Record, std::size_t Ids>
class HashesAhead {
 public:
  using Hashes = std::array<std::uint64_t, Ids>;
  using IdsOf = std::array<std::string_view, Ids> (*)(const Record&);

  HashesAhead(const std::vector<Record>& records, const IdIndex& index, IdsOf ids_of)
      : records_(records), index_(index), ids_of_(ids_of) {
    for (std::size_t at = 0; at < kLookahead; ++at) fetch(at);
  }

  // The hashes of record `at`, taken in order from 0.
  Hashes take(std::size_t at) {
    const Hashes hashes = ring_[at % kLookahead];
    fetch(at + kLookahead);
    if (at + kLookahead / 2 < records_.size()) {
      for (const std::uint64_t hash : ring_[(at + kLookahead / 2) % kLookahead]) {
        index_.prefetch_key(hash);
      }
    }
    return hashes;
  }

 private:
  void fetch(std::size_t at) {
    if (at >= records_.size()) return;
    const auto ids = ids_of_(records_[at]);
    Hashes& hashes = ring_[at % kLookahead];
    for (std::size_t i = 0; i < Ids; ++i) {
      hashes[i] = IdIndex::hash_of(ids[i]);
      index_.prefetch_slot(hashes[i]);
    }
  }

  const std::vector<Record>& records_;
  const IdIndex& index_;
  IdsOf ids_of_;
  std::array<Hashes, kLookahead> ring_{};
};

std::string activity_label(const Network& network, std::uint32_t node) {
  const CpmActivity& activity = *network.entries[node].activity;
  return fmt::format("{} ({})", activity.task_code, activity.task_name);
}

void index_activity(Network& network, const CpmActivity& activity, std::uint64_t id_hash,
                    std::string_view key, const WorkingTime* calendar) {
  bool inserted = false;
  const std::uint32_t number = network.index.insert(activity.id, id_hash, inserted);
  const Entry entry{&activity, key, calendar};
  if (inserted) {
    network.entries.push_back(entry);
  } else {
    network.entries[number] = entry;
  }
}

// Indexes each activity on its calendar, or leaves it out; returns the ids left out.
std::unordered_set<std::string_view> index_activities(const CpmInput& input,
                                                      const Calendars& calendars,
                                                      Network& network) {
  std::unordered_set<std::string_view> excluded;
  const std::vector<CpmActivity>& activities = input.activities;
  HashesAhead<CpmActivity, 1> hashes(activities, network.index, [](const CpmActivity& activity) {
    return std::array<std::string_view, 1>{activity.id};
  });
  const std::optional<std::string>* last_calendar_id = nullptr;
  std::string_view key;
  const WorkingTime* calendar = nullptr;
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const std::uint64_t id_hash = hashes.take(i)[0];
    const CpmActivity& activity = activities[i];
    // Neighbouring activities mostly name the same calendar: a repeat costs one comparison
    // instead of a tree search and a hash.
    if (last_calendar_id == nullptr || activity.calendar_id != *last_calendar_id) {
      key = resolve_activity_calendar(activity, input.default_calendar_id, input.calendars);
      calendar = calendars.find(key);
      last_calendar_id = &activity.calendar_id;
    }
    if (calendar == nullptr) {
      excluded.insert(activity.id);
      network.warnings.push_back(single_warning(
          "CPM_NO_CALENDAR",
          fmt::format("Activity {} ({}) has no calendar assignment and was excluded from "
                      "scheduling. Its successors may have incorrect dates.",
                      activity.task_code, activity.task_name),
          activity.id));
      continue;
    }
    index_activity(network, activity, id_hash, key, calendar);
    if (activity.calendar_id && *activity.calendar_id != key) {
      network.warnings.push_back(single_warning(
          "CPM_CALENDAR_MISMATCH",
          fmt::format("Activity {} ({}) references calendar '{}' which was not found. Using "
                      "default calendar.",
                      activity.task_code, activity.task_name, *activity.calendar_id),
          activity.id));
    }
  }
  return excluded;
}

// Where an activity comes in the file: P6 task ids that are numbers (as P6 writes them) in
// numeric order before any other id, those by their text; then the task code; then the first
// indexing, which only decides between records the file cannot tell apart.
struct FileKey {
  bool numeric;
  std::uint64_t number;
  std::string_view p6_task_id;
  std::string_view task_code;
  std::uint32_t indexed;

  bool operator<(const FileKey& other) const {
    const bool other_first = other.numeric && !numeric;
    const bool this_first = numeric && !other.numeric;
    if (this_first || other_first) return this_first;
    return std::tie(number, p6_task_id, task_code, indexed) <
           std::tie(other.number, other.p6_task_id, other.task_code, other.indexed);
  }
};

FileKey file_key(const CpmActivity& activity, std::uint32_t indexed) {
  const std::string_view id = activity.p6_task_id;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  const bool numeric = !id.empty() && error == std::errc{} && end == id.data() + id.size();
  return FileKey{numeric, numeric ? number : 0, id, activity.task_code, indexed};
}

// Puts the indexed entries into index order and records where each index number went.
void order_by_file(Network& network) {
  std::vector<FileKey> keys;
  keys.reserve(network.entries.size());
  for (std::uint32_t number = 0; number < network.entries.size(); ++number) {
    keys.push_back(file_key(*network.entries[number].activity, number));
  }
  // Files mostly list their activities in this order already.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  std::vector<Entry> ordered;
  ordered.reserve(keys.size());
  network.index_order.assign(keys.size(), 0);
  for (std::uint32_t position = 0; position < keys.size(); ++position) {
    ordered.push_back(network.entries[keys[position].indexed]);
    network.index_order[keys[position].indexed] = position;
  }
  network.entries = std::move(ordered);
}

// The texts of the rows, each written once into one block, in the order of the input records
// (which the rows, in topological order, are not): an activity's own four texts, a
// relationship's id, a calendar key once for all its rows.
class RowTexts {
 public:
  RowTexts(const CpmInput& input, const Network& network) : block_(bytes_needed(input, network)) {
    // The records are read in their own order, which the index order is not.
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> entry_of(input.activities.size(), none);
    for (std::uint32_t entry = 0; entry < network.entries.size(); ++entry) {
      entry_of[static_cast<std::size_t>(network.entries[entry].activity -
                                        input.activities.data())] = entry;
    }
    entries_.resize(network.entries.size());
    for (std::size_t record = 0; record < input.activities.size(); ++record) {
      if (entry_of[record] == none) continue;
      const CpmActivity& activity = input.activities[record];
      entries_[entry_of[record]] = {add(activity.id), add(activity.p6_task_id),
                                    add(activity.task_code), add(activity.task_name)};
    }
    relationship_ids_.reserve(input.relationships.size());
    for (const CpmRelationship& relationship : input.relationships) {
      relationship_ids_.push_back(add(relationship.id));
    }
  }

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
  static std::size_t bytes_needed(const CpmInput& input, const Network& network) {
    std::size_t bytes = 0;
    for (const auto& [key, calendar] : input.calendars) bytes += key.size();
    for (const Entry& entry : network.entries) {
      const CpmActivity& activity = *entry.activity;
      bytes += activity.id.size() + activity.p6_task_id.size() + activity.task_code.size() +
               activity.task_name.size();
    }
    for (const CpmRelationship& relationship : input.relationships) {
      bytes += relationship.id.size();
    }
    return bytes;
  }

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

// Sorts the kept links by predecessor, then successor (two stable counting passes), then type
// and lag, and numbers them in that order.
void order_links(Network& network) {
  const std::size_t node_count = network.entries.size();
  const Adjacency by_successor = build_adjacency(node_count, network.links, true);
  network.links = build_adjacency(node_count, by_successor.links, false).links;
  const auto same_ends = [](const Link& a, const Link& b) {
    return a.predecessor == b.predecessor && a.successor == b.successor;
  };
  for (auto first = network.links.begin(); first != network.links.end();) {
    auto last = std::next(first);
    while (last != network.links.end() && same_ends(*first, *last)) ++last;
    if (last - first > 1) {
      std::stable_sort(first, last, [](const Link& a, const Link& b) {
        return std::tie(a.type, a.lag_hours) < std::tie(b.type, b.lag_hours);
      });
    }
    first = last;
  }
  for (std::uint32_t i = 0; i < network.links.size(); ++i) network.links[i].kept = i;
}

const WorkingTime* lag_calendar_for(const CpmInput& input, const Calendars& calendars,
                                    const Network& network, std::uint32_t predecessor,
                                    std::uint32_t successor) {
  switch (input.lag_calendar_mode) {
    case LagCalendar::Successor:
      return network.entries[successor].calendar;
    case LagCalendar::TwentyFourHour:
      if (const WorkingTime* calendar = calendars.twenty_four_hour()) return calendar;
      return network.entries[predecessor].calendar;
    case LagCalendar::Predecessor:
      break;
  }
  return network.entries[predecessor].calendar;
}

void keep_relationships(const CpmInput& input, const Calendars& calendars,
                        const std::unordered_set<std::string_view>& excluded, const RowTexts& texts,
                        Network& network) {
  const std::vector<CpmRelationship>& relationships = input.relationships;
  HashesAhead<CpmRelationship, 2> hashes(
      relationships, network.index, [](const CpmRelationship& relationship) {
        return std::array<std::string_view, 2>{relationship.predecessor_id,
                                               relationship.successor_id};
      });
  network.links.reserve(relationships.size());
  for (std::size_t i = 0; i < relationships.size(); ++i) {
    const auto [predecessor_hash, successor_hash] = hashes.take(i);
    const CpmRelationship& relationship = relationships[i];
    if (!excluded.empty() && (excluded.contains(relationship.predecessor_id) ||
                              excluded.contains(relationship.successor_id))) {
      continue;
    }
    const auto predecessor_number =
        network.index.find(relationship.predecessor_id, predecessor_hash);
    const auto successor_number = network.index.find(relationship.successor_id, successor_hash);
    if (!predecessor_number || !successor_number) continue;
    const std::uint32_t predecessor = network.index_order[*predecessor_number];
    const std::uint32_t successor = network.index_order[*successor_number];
    network.links.push_back({.predecessor = predecessor,
                             .successor = successor,
                             .type = relationship.relationship_type,
                             .lag_hours = relationship.lag_hours,
                             .relationship_id = texts.relationship_id(i)});
  }
  order_links(network);
  // What a link takes from its predecessor is looked up once the links are in predecessor
  // order, so the lookups walk the entries front to back.
  for (Link& link : network.links) {
    link.lag_calendar =
        lag_calendar_for(input, calendars, network, link.predecessor, link.successor);
    link.predecessor_id = texts.of_entry(link.predecessor)[0];
  }
}

struct Degrees {
  std::vector<std::uint32_t> incoming;
  std::vector<std::uint32_t> outgoing;
};

Degrees count_degrees(const Network& network) {
  Degrees degrees{std::vector<std::uint32_t>(network.entries.size(), 0),
                  std::vector<std::uint32_t>(network.entries.size(), 0)};
  for (const Link& link : network.links) {
    ++degrees.incoming[link.successor];
    ++degrees.outgoing[link.predecessor];
  }
  return degrees;
}

void warn_open_ends(Network& network, const Degrees& degrees) {
  std::vector<std::string> open_starts;
  std::vector<std::string> open_finishes;
  for (std::uint32_t node = 0; node < network.entries.size(); ++node) {
    const CpmActivity& activity = *network.entries[node].activity;
    if (degrees.incoming[node] == 0 && !activity.constraint_type &&
        activity.status != ActivityStatus::Complete) {
      open_starts.push_back(activity.id);
    }
    if (degrees.outgoing[node] == 0) open_finishes.push_back(activity.id);
  }
  if (!open_starts.empty()) {
    auto message = fmt::format("{} activities have no predecessors and no start constraint.",
                               open_starts.size());
    network.warnings.push_back(
        counted_warning("CPM_OPEN_START", std::move(message), std::move(open_starts)));
  }
  if (!open_finishes.empty()) {
    auto message = fmt::format("{} activities have no successors.", open_finishes.size());
    network.warnings.push_back(
        counted_warning("CPM_OPEN_FINISH", std::move(message), std::move(open_finishes)));
  }
}

void order_topologically(Network& network, const Degrees& degrees) {
  // Successor numbers grouped by predecessor, in link order.
  std::vector<std::uint32_t> offsets(network.entries.size() + 1, 0);
  for (std::size_t i = 0; i < network.entries.size(); ++i) {
    offsets[i + 1] = offsets[i] + degrees.outgoing[i];
  }
  std::vector<std::uint32_t> successors(network.links.size());
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (const Link& link : network.links) successors[fill[link.predecessor]++] = link.successor;

  std::vector<std::uint32_t> in_degree = degrees.incoming;
  std::deque<std::uint32_t> queue;
  for (std::uint32_t node = 0; node < in_degree.size(); ++node) {
    if (in_degree[node] == 0) queue.push_back(node);
  }
  network.order.reserve(network.entries.size());
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    network.order.push_back(node);
    for (std::uint32_t i = offsets[node]; i < offsets[node + 1]; ++i) {
      if (--in_degree[successors[i]] == 0) queue.push_back(successors[i]);
    }
  }
}

// Renumbers the activities by their topological position, so that the passes walk every
// per-activity vector front to back (or back to front) instead of jumping through memory.
void renumber_in_order(Network& network, const RowTexts& texts) {
  std::vector<std::uint32_t> position(network.entries.size());
  network.nodes.reserve(network.entries.size());
  for (std::uint32_t p = 0; p < network.order.size(); ++p) {
    if (p + kPrefetchDistance < network.order.size()) {
      prefetch_record(network.entries[network.order[p + kPrefetchDistance]].activity);
    }
    position[network.order[p]] = p;
    network.nodes.push_back(
        make_node(network.entries[network.order[p]], texts.of_entry(network.order[p])));
    network.order[p] = p;
  }
  for (Link& link : network.links) {
    link.predecessor = position[link.predecessor];
    link.successor = position[link.successor];
  }
  network.incoming = build_adjacency(network.nodes.size(), network.links, true);
  network.outgoing = build_adjacency(network.nodes.size(), network.links, false);
}

// Walks against the logic from the first activity the order missed until it meets its own
// path again.
std::string describe_cycle(Network& network) {
  network.incoming = build_adjacency(network.entries.size(), network.links, true);
  std::vector<bool> visited(network.entries.size(), false);
  for (const std::uint32_t node : network.order) visited[node] = true;
  const auto first = std::find(visited.begin(), visited.end(), false);
  if (first == visited.end()) return "Circular logic detected but cycle could not be identified.";

  const auto start = static_cast<std::uint32_t>(first - visited.begin());
  std::vector<std::int64_t> path_position(network.entries.size(), -1);
  std::vector<std::uint32_t> path;
  std::uint32_t current = start;
  while (true) {
    path_position[current] = static_cast<std::int64_t>(path.size());
    path.push_back(current);
    std::optional<std::uint32_t> next;
    for (const Link& link : network.incoming.of(current)) {
      const std::uint32_t predecessor = link.predecessor;
      if (visited[predecessor]) continue;
      if (path_position[predecessor] >= 0) {
        std::vector<std::string> labels;
        for (auto i = static_cast<std::size_t>(path_position[predecessor]); i < path.size(); ++i) {
          labels.push_back(activity_label(network, path[i]));
        }
        labels.push_back(activity_label(network, predecessor));
        return fmt::format("Circular logic detected: {}", fmt::join(labels, " -> "));
      }
      next = predecessor;
      break;
    }
    if (!next) {
      return fmt::format(
          "Circular logic detected involving {} and other activities. Full cycle could not be "
          "traced.",
          activity_label(network, start));
    }
    current = *next;
  }
}

double tod_hours(DateTime value) {
  return static_cast<double>(std::chrono::floor<std::chrono::minutes>(value.time_of_day).count()) /
         60.0;
}

// A not-started activity begins on working time: a start on a non-working date, or at the end
// of a working date, moves to the next working date's midnight.
DateTime start_on_working_time(DateTime candidate, const WorkingTime& calendar) {
  core::Date day = candidate.day;
  if (candidate.time_of_day != std::chrono::nanoseconds{0}) {
    const double hours = calendar.hours_on(day);
    if (hours > 0.0 && hours - std::min(hours, tod_hours(candidate)) <= 0.0) {
      day += std::chrono::days{1};
    }
  }
  const core::Date taken = calendar.next_working_date(day, kStartSearchDates);
  return taken == candidate.day ? candidate : core::at_midnight(taken);
}

// A late finish on a non-working date moves back to the end of the previous working date.
DateTime finish_on_working_time(DateTime candidate, const WorkingTime& calendar) {
  const core::Date taken = calendar.previous_working_date(candidate.day, kStartSearchDates);
  if (taken == candidate.day) return candidate;
  const double minutes = std::round(calendar.hours_on(taken) * 60.0);
  const auto clamped = minutes > 1439.0 ? 1439 : static_cast<int>(std::max(0.0, minutes));
  return DateTime{taken, std::chrono::minutes{clamped}};
}

DatePair apply_forward_constraint(ConstraintType type, DateTime date, DatePair early,
                                  double duration, const WorkingTime& calendar) {
  switch (type) {
    case ConstraintType::MustStartOn:
    case ConstraintType::StartNotEarlierThan:
      if (date > early.start) return {date, calendar.add(date, duration)};
      return early;
    case ConstraintType::MandatoryStart:
      return {date, calendar.add(date, duration)};
    case ConstraintType::MustFinishOn:
    case ConstraintType::FinishNotEarlierThan:
      if (date > early.finish) return {calendar.subtract(date, duration), date};
      return early;
    case ConstraintType::MandatoryFinish:
      return {calendar.subtract(date, duration), date};
    case ConstraintType::StartNotLaterThan:
    case ConstraintType::FinishNotLaterThan:
    case ConstraintType::AsLateAsPossible:
      return early;
  }
  return early;
}

DatePair apply_backward_constraint(ConstraintType type, DateTime date, DatePair late,
                                   double duration, const WorkingTime& calendar) {
  switch (type) {
    case ConstraintType::MustStartOn:
    case ConstraintType::MandatoryStart:
      return {date, calendar.add(date, duration)};
    case ConstraintType::StartNotLaterThan:
      if (date < late.start) return {date, calendar.add(date, duration)};
      return late;
    case ConstraintType::MustFinishOn:
    case ConstraintType::MandatoryFinish:
      return {calendar.subtract(date, duration), date};
    case ConstraintType::FinishNotLaterThan:
      if (date < late.finish) return {calendar.subtract(date, duration), date};
      return late;
    case ConstraintType::StartNotEarlierThan:
    case ConstraintType::FinishNotEarlierThan:
    case ConstraintType::AsLateAsPossible:
      return late;
  }
  return late;
}

template <typename Apply>
DatePair apply_constraints(const Node& node, DatePair dates, Apply apply) {
  for (const auto& constraint : {node.primary, node.secondary}) {
    if (constraint)
      dates = apply(constraint->type, constraint->date, dates, node.duration, *node.calendar);
  }
  return dates;
}

class Passes {
 public:
  Passes(const CpmInput& input, const Network& network) : input_(input), network_(network) {
    const std::size_t n = network.nodes.size();
    schedule_.early.resize(n);
    schedule_.late.resize(n);
    schedule_.start_driver.resize(n);
    schedule_.final_driver.resize(n);
  }

  Schedule run() {
    for (const std::uint32_t node : network_.order) forward(node);
    schedule_.project_finish = project_finish();
    backward_start_ = schedule_.project_finish;
    if (input_.use_must_finish_by && input_.must_finish_by &&
        *input_.must_finish_by < backward_start_) {
      backward_start_ = *input_.must_finish_by;
    }
    for (auto it = network_.order.rbegin(); it != network_.order.rend(); ++it) backward(*it);
    for (const std::uint32_t node : network_.order) defer_as_late_as_possible(node);
    return std::move(schedule_);
  }

 private:
  // An as-late-as-possible activity that has not started takes its late dates, but only when
  // they lie later: with negative float its late start lies before its predecessors finish and
  // before the data date. Started work keeps its actual start, complete work its actual dates.
  void defer_as_late_as_possible(std::uint32_t node) {
    const Node& activity = network_.nodes[node];
    if (activity.status != ActivityStatus::NotStarted || !activity.alap) return;
    if (schedule_.late[node].start > schedule_.early[node].start) {
      schedule_.early[node] = schedule_.late[node];
    }
  }

  void forward(std::uint32_t node) {
    const Node& activity = network_.nodes[node];
    DatePair early;
    switch (activity.status) {
      case ActivityStatus::Complete:
        early.start = activity.actual_start.value_or(input_.data_date);
        early.finish = activity.actual_finish.value_or(early.start);
        break;
      case ActivityStatus::Active:
        early = forward_in_progress(node, activity);
        break;
      case ActivityStatus::NotStarted:
        early = forward_not_started(node, activity);
        break;
    }
    schedule_.early[node] = early;
  }

  DateTime lagged(const Link& link, DateTime from) const {
    return link.lag_calendar->add(from, link.lag_hours);
  }

  DatePair forward_in_progress(std::uint32_t node, const Node& activity) const {
    DateTime resume = input_.data_date;
    if (!input_.progress_override) {
      for (const Link& link : network_.incoming.of(node)) {
        const RelationshipType type = link.type;
        if (type != RelationshipType::FS && type != RelationshipType::SS) continue;
        if (network_.nodes[link.predecessor].status == ActivityStatus::Complete) continue;
        const DateTime from = type == RelationshipType::FS
                                  ? schedule_.early[link.predecessor].finish
                                  : schedule_.early[link.predecessor].start;
        resume = std::max(resume, lagged(link, from));
      }
    }
    const DatePair early{activity.actual_start.value_or(input_.data_date),
                         activity.calendar->add(resume, activity.remaining_hours)};
    return apply_constraints(activity, early, apply_forward_constraint);
  }

  DatePair forward_not_started(std::uint32_t node, const Node& activity) {
    const WorkingTime& calendar = *activity.calendar;
    DateTime start = input_.data_date;
    std::optional<std::uint32_t> start_driver;
    std::optional<DateTime> finish;
    std::optional<std::uint32_t> finish_driver;
    for (const Link& link : network_.incoming.of(node)) {
      switch (link.type) {
        case RelationshipType::FS:
        case RelationshipType::SS: {
          const bool from_finish = link.type == RelationshipType::FS;
          const DateTime t = lagged(link, from_finish ? schedule_.early[link.predecessor].finish
                                                      : schedule_.early[link.predecessor].start);
          if (t > start) {
            start = t;
            start_driver = link.kept;
          }
          break;
        }
        case RelationshipType::FF:
        case RelationshipType::SF: {
          const bool from_finish = link.type == RelationshipType::FF;
          const DateTime t = lagged(link, from_finish ? schedule_.early[link.predecessor].finish
                                                      : schedule_.early[link.predecessor].start);
          if (!finish || t > *finish) {
            finish = t;
            finish_driver = link.kept;
          }
          break;
        }
      }
    }
    const double duration = activity.duration;
    DatePair early;
    early.start = start_on_working_time(start, calendar);
    std::optional<std::uint32_t> final_driver = start_driver;
    if (finish && calendar.add(early.start, duration) < *finish) {
      early.start = std::max(early.start, calendar.subtract(*finish, duration));
      final_driver = finish_driver;
    }
    early.finish = calendar.add(early.start, duration);
    if (finish && early.finish < *finish) early.finish = *finish;
    schedule_.start_driver[node] = start_driver;
    schedule_.final_driver[node] = final_driver;
    return apply_constraints(activity, early, apply_forward_constraint);
  }

  DateTime project_finish() const {
    std::optional<DateTime> latest;
    for (const std::uint32_t node : network_.order) {
      if (!network_.outgoing.empty_for(node)) continue;
      if (!latest || schedule_.early[node].finish > *latest) latest = schedule_.early[node].finish;
    }
    return latest.value_or(input_.data_date);
  }

  void backward(std::uint32_t node) {
    const Node& activity = network_.nodes[node];
    DatePair late;
    if (activity.status == ActivityStatus::Complete) {
      late.start = activity.actual_start.value_or(input_.data_date);
      late.finish = activity.actual_finish.value_or(late.start);
    } else {
      late = backward_open(node, activity);
    }
    schedule_.late[node] = late;
  }

  DatePair backward_open(std::uint32_t node, const Node& activity) const {
    const WorkingTime& calendar = *activity.calendar;
    std::optional<DateTime> finish;
    std::optional<DateTime> start;
    for (const Link& link : network_.outgoing.of(node)) {
      const RelationshipType type = link.type;
      const bool to_start = type == RelationshipType::FS || type == RelationshipType::SS;
      const DateTime t = link.lag_calendar->subtract(
          to_start ? schedule_.late[link.successor].start : schedule_.late[link.successor].finish,
          link.lag_hours);
      auto& bound = (type == RelationshipType::FS || type == RelationshipType::FF) ? finish : start;
      if (!bound || t < *bound) bound = t;
    }
    const double duration = activity.duration;
    DatePair late;
    late.finish = finish_on_working_time(finish.value_or(backward_start_), calendar);
    late.start = calendar.subtract(late.finish, duration);
    if (start && *start < late.start) {
      late.start = *start;
      const DateTime bounded_finish = calendar.add(*start, duration);
      if (bounded_finish < late.finish) late.finish = bounded_finish;
    }
    return apply_constraints(activity, late, apply_backward_constraint);
  }

  const CpmInput& input_;
  const Network& network_;
  Schedule schedule_;
  DateTime backward_start_;
};

bool out_of_sequence(const Network& network, std::uint32_t node) {
  if (network.nodes[node].status != ActivityStatus::Active) return false;
  for (const Link& link : network.incoming.of(node)) {
    const Node& predecessor = network.nodes[link.predecessor];
    if (link.type == RelationshipType::SF) {
      if (!predecessor.actual_start) return true;
    } else if (predecessor.status != ActivityStatus::Complete) {
      return true;
    }
  }
  return false;
}

double free_float(const Network& network, const Schedule& schedule, std::uint32_t node,
                  double total_float) {
  std::optional<double> smallest;
  for (const Link& link : network.outgoing.of(node)) {
    const RelationshipType type = link.type;
    const bool from_finish = type == RelationshipType::FS || type == RelationshipType::FF;
    const bool to_start = type == RelationshipType::FS || type == RelationshipType::SS;
    const DateTime own = from_finish ? schedule.early[node].finish : schedule.early[node].start;
    const DateTime other =
        to_start ? schedule.early[link.successor].start : schedule.early[link.successor].finish;
    const WorkingTime& lag_calendar = *link.lag_calendar;
    const double value = lag_calendar.hours_between(lag_calendar.add(own, link.lag_hours), other);
    if (!smallest || value < *smallest) smallest = value;
  }
  return std::max(0.0, smallest.value_or(total_float));
}

DrivingLink driving_link(const Link& link, const RowTexts& texts) {
  return DrivingLink{texts.text(link.predecessor_id), texts.text(link.relationship_id), link.type,
                     link.lag_hours};
}

std::optional<ConstraintEffect> effect_of(const std::optional<DatedConstraint>& constraint) {
  if (!constraint) return std::nullopt;
  return constraint_effect(constraint->type, constraint->date);
}

// Appends the row of `node`; `rows` holds the rows of every earlier node and room for this one.
// It reads the node and the run's own structures only, never the input records, which lie in
// another order.
void build_row(std::vector<ScheduledActivity>& rows, const CpmInput& input, const Network& network,
               const Schedule& schedule, std::uint32_t node, RowTexts& texts) {
  ScheduledActivity& row = rows.emplace_back();
  const Node& activity = network.nodes[node];
  const WorkingTime& calendar = *activity.calendar;
  const bool complete = activity.status == ActivityStatus::Complete;
  row.activity_id = texts.text(activity.texts[0]);
  row.p6_task_id = texts.text(activity.texts[1]);
  row.task_code = texts.text(activity.texts[2]);
  row.task_name = texts.text(activity.texts[3]);
  row.status = activity.status;
  row.calendar_id = texts.calendar(activity);
  row.early_start = schedule.early[node].start;
  row.early_finish = schedule.early[node].finish;
  row.late_start = schedule.late[node].start;
  row.late_finish = schedule.late[node].finish;
  row.total_float_hours = complete ? 0.0 : calendar.hours_between(row.early_start, row.late_start);
  row.free_float_hours =
      complete ? 0.0 : free_float(network, schedule, node, row.total_float_hours);
  row.is_alap = activity.alap;
  row.has_mandatory_constraint = activity.mandatory;
  const double total_float = row.total_float_hours;
  if (!complete && !row.is_alap && !std::isnan(total_float)) {
    row.is_critical = total_float <= kCriticalFloatHours;
    row.is_near_critical = !row.is_critical && total_float <= input.near_critical_threshold_hours;
  }
  row.is_out_of_sequence = out_of_sequence(network, node);
  const auto& start_driver = schedule.start_driver[node];
  const auto& final_driver = schedule.final_driver[node];
  const auto id_of = [&](std::uint32_t link) {
    return texts.view(network.links[link].relationship_id);
  };
  const bool second =
      final_driver && (!start_driver || (*final_driver != *start_driver &&
                                         id_of(*final_driver) != id_of(*start_driver)));
  row.driving_predecessors.reserve((start_driver ? 1 : 0) + (second ? 1 : 0));
  if (start_driver) {
    row.driving_predecessors.push_back(driving_link(network.links[*start_driver], texts));
  }
  if (second) {
    row.driving_predecessors.push_back(driving_link(network.links[*final_driver], texts));
  }
  row.constraint_applied = effect_of(activity.primary);
  row.secondary_constraint_applied = effect_of(activity.secondary);
}

// For a row that is not complete: its total float is the working hours from its early start to
// its late start on its own calendar, the start gap.
bool inconsistent(const ScheduledActivity& row, const WorkingTime& calendar) {
  const double start_gap = row.total_float_hours;
  const double finish_gap = calendar.hours_between(row.early_finish, row.late_finish);
  return std::abs(start_gap - finish_gap) > kConsistencyHours ||
         row.early_start > row.early_finish || row.late_start > row.late_finish ||
         (row.early_start <= row.late_start && row.total_float_hours < -kConsistencyHours) ||
         (row.early_start > row.late_start && row.total_float_hours > kConsistencyHours);
}

void check_rows(const Network& network, const std::vector<ScheduledActivity>& rows,
                std::vector<CpmWarning>& warnings) {
  std::vector<std::string> noted;
  bool any_critical = false;
  bool any_open = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ScheduledActivity& row = rows[i];
    any_critical = any_critical || row.is_critical;
    if (row.status == ActivityStatus::Complete) continue;
    any_open = true;
    if (inconsistent(row, *network.nodes[network.order[i]].calendar)) {
      noted.push_back(row.activity_id);
    }
  }
  if (!noted.empty()) {
    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    auto message = fmt::format(
        "{} activities have date/float inconsistencies. Check calendar arithmetic.", noted.size());
    warnings.push_back(
        counted_warning("CPM_DATE_INCONSISTENCY", std::move(message), std::move(noted)));
  }
  if (!any_critical && any_open) {
    warnings.push_back(CpmWarning{
        "CPM_NO_CRITICAL_PATH",
        "No activities identified as critical. Check constraint and logic configuration.",
        {},
        0});
  }
}

TracedCpmOutput assemble(const CpmInput& input, Network& network, const Schedule& schedule,
                         RowTexts& texts) {
  TracedCpmOutput traced;
  CpmOutput& output = traced.output;
  output.scheduled_activities.reserve(network.order.size());
  core::advise_large_pages(output.scheduled_activities.data(),
                           network.order.size() * sizeof(ScheduledActivity));
  traced.first_driver_rows.reserve(network.order.size());
  std::optional<DateTime> project_start;
  for (const std::uint32_t node : network.order) {
    build_row(output.scheduled_activities, input, network, schedule, node, texts);
    const auto& first_driver =
        schedule.start_driver[node] ? schedule.start_driver[node] : schedule.final_driver[node];
    traced.first_driver_rows.push_back(first_driver ? network.links[*first_driver].predecessor
                                                    : TracedCpmOutput::no_row);
    if (!project_start || schedule.early[node].start < *project_start) {
      project_start = schedule.early[node].start;
    }
  }
  check_rows(network, output.scheduled_activities, network.warnings);
  output.warnings = std::move(network.warnings);
  output.project_finish_date = schedule.project_finish;
  output.project_start_date = project_start.value_or(input.data_date);
  return traced;
}

// Escapes like a debug print of a string: quotes, backslashes and control characters.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view relationship_type_text(RelationshipType type) {
  switch (type) {
    case RelationshipType::FS:
      return "FS";
    case RelationshipType::SS:
      return "SS";
    case RelationshipType::FF:
      return "FF";
    case RelationshipType::SF:
      return "SF";
  }
  return "FS";
}

std::string_view constraint_type_name(ConstraintType type) {
  switch (type) {
    case ConstraintType::MustStartOn:
      return "MustStartOn";
    case ConstraintType::MustFinishOn:
      return "MustFinishOn";
    case ConstraintType::StartNotEarlierThan:
      return "StartNotEarlierThan";
    case ConstraintType::StartNotLaterThan:
      return "StartNotLaterThan";
    case ConstraintType::FinishNotEarlierThan:
      return "FinishNotEarlierThan";
    case ConstraintType::FinishNotLaterThan:
      return "FinishNotLaterThan";
    case ConstraintType::AsLateAsPossible:
      return "AsLateAsPossible";
    case ConstraintType::MandatoryStart:
      return "MandatoryStart";
    case ConstraintType::MandatoryFinish:
      return "MandatoryFinish";
  }
  return "MustStartOn";
}

std::string_view activity_status_text(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::NotStarted:
      return "NotStarted";
    case ActivityStatus::Active:
      return "Active";
    case ActivityStatus::Complete:
      return "Complete";
  }
  return "NotStarted";
}

ConstraintEffect constraint_effect(ConstraintType type, core::DateTime date) {
  bool forward = false;
  bool backward = false;
  switch (type) {
    case ConstraintType::MustStartOn:
    case ConstraintType::MustFinishOn:
    case ConstraintType::MandatoryStart:
    case ConstraintType::MandatoryFinish:
      forward = backward = true;
      break;
    case ConstraintType::StartNotEarlierThan:
    case ConstraintType::FinishNotEarlierThan:
      forward = true;
      break;
    case ConstraintType::StartNotLaterThan:
    case ConstraintType::FinishNotLaterThan:
      backward = true;
      break;
    case ConstraintType::AsLateAsPossible:
      break;
  }
  return ConstraintEffect{date, type, forward, backward};
}

CpmError CpmError::circular_logic(std::string description) {
  return CpmError{Kind::CircularLogic, std::move(description)};
}

CpmError CpmError::no_activities() { return CpmError{Kind::NoActivities, {}}; }

std::string CpmError::display() const {
  if (kind == Kind::NoActivities) {
    return "CPM_NO_ACTIVITIES: No schedulable activities found in this period.";
  }
  return "CPM_CIRCULAR_LOGIC: " + cycle;
}

std::string CpmError::debug() const {
  if (kind == Kind::NoActivities) return "NoActivities";
  return "CircularLogic(" + quoted(cycle) + ")";
}

std::string_view resolve_activity_calendar(const CpmActivity& activity,
                                           std::string_view default_key,
                                           const CalendarMap& calendars) {
  if (activity.calendar_id && calendars.contains(*activity.calendar_id)) {
    return *activity.calendar_id;
  }
  return default_key;
}

std::expected<CpmOutput, CpmError> run_cpm(const CpmInput& input) {
  auto traced = run_traced_cpm(input);
  if (!traced) return std::unexpected(std::move(traced.error()));
  return std::move(traced->output);
}

std::expected<TracedCpmOutput, CpmError> run_traced_cpm(const CpmInput& input) {
  if (input.activities.empty()) return std::unexpected(CpmError::no_activities());
  const Calendars calendars(input);
  Network network;
  network.index = IdIndex(input.activities.size());
  network.entries.reserve(input.activities.size());
  const auto excluded = index_activities(input, calendars, network);
  order_by_file(network);
  RowTexts texts(input, network);
  keep_relationships(input, calendars, excluded, texts, network);
  const Degrees degrees = count_degrees(network);
  warn_open_ends(network, degrees);
  order_topologically(network, degrees);
  if (network.order.size() < network.entries.size()) {
    return std::unexpected(CpmError::circular_logic(describe_cycle(network)));
  }
  renumber_in_order(network, texts);
  const Schedule schedule = Passes(input, network).run();
  return assemble(input, network, schedule, texts);
}

}  // namespace quorvelin::engines
