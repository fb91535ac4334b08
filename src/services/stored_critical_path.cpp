/*
 * Pulls a few figures out of a JSON text while the parser streams through it, keeping only a stack
 * of the open containers. Each value event asks what a value at this place stands for, clears the
 * figure concerned, and then stores the value or opens a frame that decides what its members mean.
 * A container of no interest marks its members as ignored, and with them everything below. The
 * figures are handed out only if the whole text parses.
 */
#include "services/stored_critical_path.hpp"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvelin::services {
namespace {

using nlohmann::json;

// What the next value of the document is to the figures.
enum class Slot : std::uint8_t {
  Ignored,
  Document,
  CpmOutput,
  FinishDate,
  Duration,
  NearCritical,
  NearCriticalEntry,
  CriticalPath,
  FirstPathEntry,
  FirstPathFloat,
};

enum class ValueKind : std::uint8_t { Object, Array, String, Number, Other };

// A nlohmann SAX handler. Every open object or array has a frame that says which figure its
// members feed; each value first clears the figure it stands for, so the last of repeated
// keys wins.
class FiguresReader {
 public:
  StoredCriticalPathFigures figures;
  bool document_is_object = false;

  bool null() { return scalar(ValueKind::Other); }
  bool boolean(bool) { return scalar(ValueKind::Other); }
  bool number_integer(json::number_integer_t value) { return number(static_cast<double>(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return number(static_cast<double>(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return number(value); }
  bool string(json::string_t& text) {
    if (fill(next_slot(), ValueKind::String) == Slot::FinishDate) {
      figures.project_finish_date = std::move(text);
    }
    return true;
  }
  bool binary(json::binary_t&) { return scalar(ValueKind::Other); }
  bool start_object(std::size_t) {
    // The slot is worked out against the enclosing frame, so next_slot and fill must run before
    // the new frame is pushed.
    frames_.push_back({fill(next_slot(), ValueKind::Object), {}, 0});
    return true;
  }
  bool key(json::string_t& name) {
    frames_.back().key = std::move(name);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    frames_.push_back({fill(next_slot(), ValueKind::Array), {}, 0});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct Frame {
    Slot members;  // what the container itself stands for
    std::string key;
    // Counted only for critical_path, to tell its first entry from the rest.
    std::size_t entries;
  };
  std::vector<Frame> frames_;

  bool scalar(ValueKind kind) {
    fill(next_slot(), kind);
    return true;
  }

  // The figure is cleared by fill whatever the kind of value, but set only here. A duration given
  // first as 40 and then, under the same key, as the string "40" therefore ends up empty.
  bool number(double value) {
    const Slot slot = fill(next_slot(), ValueKind::Number);
    if (slot == Slot::Duration) figures.critical_path_duration_hours = value;
    if (slot == Slot::FirstPathFloat) figures.first_path_float_hours = value;
    return true;
  }

  // Call it exactly once per value: inside critical_path it also advances the entry count, so a
  // second call would make the first entry look like a later one.
  Slot next_slot() {
    if (frames_.empty()) return Slot::Document;
    Frame& frame = frames_.back();
    switch (frame.members) {
      case Slot::Document:
        if (frame.key == "cpm_output") return Slot::CpmOutput;
        if (frame.key == "total_critical_path_duration_hours") return Slot::Duration;
        if (frame.key == "near_critical_activities") return Slot::NearCritical;
        if (frame.key == "critical_path") return Slot::CriticalPath;
        return Slot::Ignored;
      case Slot::CpmOutput:
        return frame.key == "project_finish_date" ? Slot::FinishDate : Slot::Ignored;
      case Slot::NearCritical:
        return Slot::NearCriticalEntry;
      case Slot::CriticalPath:
        return frame.entries++ == 0 ? Slot::FirstPathEntry : Slot::Ignored;
      case Slot::FirstPathEntry:
        return frame.key == "total_float_hours" ? Slot::FirstPathFloat : Slot::Ignored;
      default:
        return Slot::Ignored;
    }
  }

  // Clears the figure `slot` stands for and tells what the value's members (if it has any)
  // stand for: the slot itself when the value is of the kind the figure needs.
  Slot fill(Slot slot, ValueKind kind) {
    switch (slot) {
      case Slot::Document:
        document_is_object = kind == ValueKind::Object;
        return document_is_object ? slot : Slot::Ignored;
      case Slot::CpmOutput:
        // Clearing the date here covers a repeated cpm_output whose last object holds no finish
        // date; the earlier one must not survive.
        figures.project_finish_date.reset();
        return kind == ValueKind::Object ? slot : Slot::Ignored;
      case Slot::FinishDate:
      case Slot::Duration:
      case Slot::FirstPathFloat:
        if (slot == Slot::FinishDate) figures.project_finish_date.reset();
        if (slot == Slot::Duration) figures.critical_path_duration_hours.reset();
        if (slot == Slot::FirstPathFloat) figures.first_path_float_hours.reset();
        return slot;
      case Slot::NearCritical:
        figures.near_critical_count.reset();
        if (kind != ValueKind::Array) return Slot::Ignored;
        // An empty array thus counts as 0, while a value of another kind leaves the count empty.
        figures.near_critical_count = 0;
        return slot;
      case Slot::NearCriticalEntry:
        // The count is certain to hold a value, since this slot arises only inside an array for
        // which the case above has set it to 0.
        ++*figures.near_critical_count;
        return Slot::Ignored;
      case Slot::CriticalPath:
        figures.first_path_float_hours.reset();
        return kind == ValueKind::Array ? slot : Slot::Ignored;
      case Slot::FirstPathEntry:
        // A first entry that is not an object leaves the float empty; the second entry is not
        // tried instead.
        return kind == ValueKind::Object ? slot : Slot::Ignored;
      default:
        return Slot::Ignored;
    }
  }
};

}  // namespace

std::optional<StoredCriticalPathFigures> read_stored_critical_path(std::string_view text) {
  FiguresReader reader;
  // An error at the very end still discards the figures already read.
  if (!json::sax_parse(text, &reader)) return std::nullopt;
  return std::move(reader.figures);
}

}  // namespace quorvelin::services
