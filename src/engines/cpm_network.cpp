#include "engines/cpm_internal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

// The network stage of a run: what is scheduled, on which calendar, in which order.

namespace quorvelin::engines::cpm_detail {
namespace {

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
constexpr std::uint32_t prefetch_distance = 8;

void prefetch_record(const CpmActivity* record) {
  const auto* bytes = reinterpret_cast<const char*>(record);
  for (std::size_t offset = 0; offset < sizeof(CpmActivity); offset += 64) {
    __builtin_prefetch(bytes + offset);
  }
}

// How far the id lookups run ahead of their use: the slots of the ids are fetched this many
// records early, the ids' bytes (for a lookup of an indexed id) half as early.
constexpr std::size_t lookahead = 16;

// The id hashes of the records up to lookahead ahead of the one in hand, in a ring. A record's
// ids are hashed as it comes within reach and their slots asked for at once, so the input
// (mostly not in the cache) is read in one pass and the waits for the index overlap.
template <typename Record, std::size_t Ids>
class HashesAhead {
 public:
  using Hashes = std::array<std::uint64_t, Ids>;
  using IdsOf = std::array<std::string_view, Ids> (*)(const Record&);

  HashesAhead(const std::vector<Record>& records, const IdIndex& index, IdsOf ids_of)
      : records_(records), index_(index), ids_of_(ids_of) {
    for (std::size_t at = 0; at < lookahead; ++at) fetch(at);
  }

  // The hashes of record `at`, taken in order from 0.
  Hashes take(std::size_t at) {
    const Hashes hashes = ring_[at % lookahead];
    fetch(at + lookahead);
    if (at + lookahead / 2 < records_.size()) {
      for (const std::uint64_t hash : ring_[(at + lookahead / 2) % lookahead]) {
        index_.prefetch_key(hash);
      }
    }
    return hashes;
  }

 private:
  void fetch(std::size_t at) {
    if (at >= records_.size()) return;
    const auto ids = ids_of_(records_[at]);
    Hashes& hashes = ring_[at % lookahead];
    for (std::size_t i = 0; i < Ids; ++i) {
      hashes[i] = IdIndex::hash_of(ids[i]);
      index_.prefetch_slot(hashes[i]);
    }
  }

  const std::vector<Record>& records_;
  const IdIndex& index_;
  IdsOf ids_of_;
  std::array<Hashes, lookahead> ring_{};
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
      network.warnings.push_back(counted_warning(
          "CPM_NO_CALENDAR",
          fmt::format("Activity {} ({}) has no calendar assignment and was excluded from "
                      "scheduling. Its successors may have incorrect dates.",
                      activity.task_code, activity.task_name),
          {activity.id}));
      continue;
    }
    index_activity(network, activity, id_hash, key, calendar);
    if (activity.calendar_id && *activity.calendar_id != key) {
      network.warnings.push_back(counted_warning(
          "CPM_CALENDAR_MISMATCH",
          fmt::format("Activity {} ({}) references calendar '{}' which was not found. Using "
                      "default calendar.",
                      activity.task_code, activity.task_name, *activity.calendar_id),
          {activity.id}));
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
    if (p + prefetch_distance < network.order.size()) {
      prefetch_record(network.entries[network.order[p + prefetch_distance]].activity);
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

}  // namespace

std::expected<void, std::string> build_network(const CpmInput& input, const Calendars& calendars,
                                               Network& network, std::optional<RowTexts>& texts) {
  network.index = IdIndex(input.activities.size());
  network.entries.reserve(input.activities.size());
  const auto excluded = index_activities(input, calendars, network);
  order_by_file(network);
  texts.emplace(input, network);
  keep_relationships(input, calendars, excluded, *texts, network);
  const Degrees degrees = count_degrees(network);
  warn_open_ends(network, degrees);
  order_topologically(network, degrees);
  if (network.order.size() < network.entries.size()) {
    return std::unexpected(describe_cycle(network));
  }
  renumber_in_order(network, *texts);
  return {};
}

}  // namespace quorvelin::engines::cpm_detail
