/*
 * Reads stored planned values from JSON text and writes the earned value result as text. The
 * reader is driven by parser events: opening an entry resets its state, scalars fill the label and
 * value, and closing it checks that both came before the entry is stored. A handler that returns
 * false stops the parse, and read_planned_values then gives back an empty list and not the entries
 * read so far.
 */
#include "engines/earned_value_json.hpp"

#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

using nlohmann::json;

// Event handler of the strict planned-value reader. Depth 1 is the outer array, depth 2 an
// entry; anything deeper is the value of an ignored key and is skipped whole.
class PlannedValueReader : public nlohmann::json_sax<json> {
 public:
  // Moves the entries out, so it is meant to be called once, after a successful parse.
  std::vector<PlannedValueEntry> take() { return std::move(entries_); }

  bool null() override { return scalar(Scalar::Other); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  // Whole numbers are accepted as values too and converted to double, which is exact up to 2^53.
  bool number_integer(number_integer_t value) override {
    return number(static_cast<double>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return number(static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return number(value); }
  // The text is stored only where a label is expected: after the period_label key, or first in a
  // pair. scalar() then moves the state on, so it must be called last.
  bool string(string_t& value) override {
    if (depth_ == 2 && pending_ == Pending::Label) label_ = value;
    if (depth_ == 2 && entry_is_pair_ && pair_count_ == 0) label_ = value;
    return scalar(Scalar::Text);
  }
  bool binary(binary_t&) override { return scalar(Scalar::Other); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Notes what the next value is for. A second period_label or value in one entry is refused,
  // while unknown keys are marked for skipping. Keys inside a skipped value are not looked at.
  bool key(string_t& name) override {
    if (depth_ != 2) return true;
    if (name == "period_label") {
      if (has_label_) return false;
      pending_ = Pending::Label;
    } else if (name == "value") {
      if (has_value_) return false;
      pending_ = Pending::Value;
    } else {
      pending_ = Pending::Skip;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Scalar : std::uint8_t { Text, Number, Other };
  enum class Pending : std::uint8_t { None, Label, Value, Skip };

  bool number(double value) {
    if (depth_ == 2 && (pending_ == Pending::Value || (entry_is_pair_ && pair_count_ == 1))) {
      value_ = value;
    }
    return scalar(Scalar::Number);
  }

  bool scalar(Scalar kind) {
    // A scalar as the whole document or directly in the outer array is refused; one inside a
    // skipped value is accepted and ignored.
    if (depth_ != 2) return depth_ > 2;
    if (entry_is_pair_) {
      // A pair is a text followed by a number, such as ["Jan", 10]. [10, "Jan"] fails at its first
      // element and a third element fails as well.
      const bool fits = (pair_count_ == 0 && kind == Scalar::Text) ||
                        (pair_count_ == 1 && kind == Scalar::Number);
      ++pair_count_;
      return fits;
    }
    // Clearing the pending key makes it apply to one value only.
    const auto pending = std::exchange(pending_, Pending::None);
    if (pending == Pending::Label) {
      has_label_ = true;
      return kind == Scalar::Text;
    }
    if (pending == Pending::Value) {
      has_value_ = true;
      return kind == Scalar::Number;
    }
    return true;
  }

  bool open(bool is_object) {
    // The outer value must be an array.
    if (depth_ == 0 && is_object) return false;
    // An entry may be an object or a two-element array; the state is reset before its first
    // element arrives.
    if (depth_ == 1) begin_entry(!is_object);
    if (depth_ == 2) {
      // A nested value is allowed only under a key the reader ignores.
      if (entry_is_pair_ || std::exchange(pending_, Pending::None) != Pending::Skip) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Only the end of an entry brings the depth back to 1. The end of a skipped value or of the
    // outer array needs no check.
    if (depth_ != 1) return true;
    const bool complete = entry_is_pair_ ? pair_count_ == 2 : has_label_ && has_value_;
    if (!complete) return false;
    // The label is moved out here; begin_entry() clears it before the next use.
    entries_.push_back({std::move(label_), value_});
    return true;
  }

  void begin_entry(bool is_pair) {
    entry_is_pair_ = is_pair;
    pair_count_ = 0;
    has_label_ = false;
    has_value_ = false;
    pending_ = Pending::None;
    label_.clear();
    value_ = 0.0;
  }

  std::vector<PlannedValueEntry> entries_;
  int depth_ = 0;
  bool entry_is_pair_ = false;
  int pair_count_ = 0;
  bool has_label_ = false;
  bool has_value_ = false;
  Pending pending_ = Pending::None;
  std::string label_;
  double value_ = 0.0;
};

}  // namespace

std::vector<PlannedValueEntry> read_planned_values(std::string_view text) {
  PlannedValueReader reader;
  bool read = false;
  try {
    // The last argument makes the parser refuse text after the closing bracket.
    read = json::sax_parse(text, &reader, json::input_format_t::json, true);
  } catch (const std::exception&) {
    read = false;
  }
  // An empty list therefore stands for unreadable text as well as for an empty array, and
  // planned_value_at() counts both as 0.
  if (!read) return {};
  return reader.take();
}

std::string earned_value_result_text(const EarnedValueResult& result) {
  return result_text(result);
}

}  // namespace quorvelin::engines
