/*
 * Builds the catalogue and layout tables afresh on each call, and reads and checks a slide's chart
 * configuration. For the catalogue, a chart's missing data becomes an optional reason, and that
 * reason alone decides whether its row is available. A configuration text becomes a JSON document
 * first and then a record, whose members are filled by the read_config_member overload for their
 * type; nested records go back through the same record reader. The check functions sit on top and
 * reduce a refusal to one error code.
 */
#include "commands/charts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json_record.hpp"

namespace quorvelin::commands {
namespace {

using ReadResult = std::expected<void, std::string>;

constexpr std::string_view no_activities_reason = "No activities found in the current XER.";
constexpr std::string_view no_wbs_reason =
    "This chart requires WBS structure. None found in the current XER.";
constexpr std::string_view no_milestones_reason =
    "This chart requires milestones. None found in the current XER.";
constexpr std::string_view no_baseline_reason =
    "This chart requires a baseline. No baseline found.";

// These codes are written out again in the rows of chart_catalogue and layout_templates, so the
// lists must change together: a new row whose code is not added here is offered to the page but
// refused by the checks.
constexpr std::array<std::string_view, 4> chart_codes = {"CT-01", "CT-02", "CT-03", "CT-04"};
constexpr std::array<std::string_view, 3> layout_codes = {"LT-01", "LT-02", "LT-03"};

// Availability is derived from the reason and not passed in, so a row cannot be marked available
// and still carry a reason, or be unavailable without one.
ChartCatalogueEntry catalogue_row(ChartType type, std::string_view code, std::string_view label,
                                  std::vector<std::string> engines, bool baseline_support,
                                  std::optional<std::string_view> reason) {
  return ChartCatalogueEntry{
      .chart_type = type,
      .code = std::string(code),
      .label = std::string(label),
      .engines_required = std::move(engines),
      .baseline_support = baseline_support,
      .available = !reason.has_value(),
      .unavailable_reason = reason ? std::optional<std::string>(*reason) : std::nullopt};
}

std::optional<std::string_view> histogram_reason(const DataAvailability& data) {
  if (!data.has_wbs) return no_wbs_reason;
  return std::nullopt;
}

// Milestones are tested before the baseline and only the first gap is reported: with both missing,
// the page gets the milestones text.
std::optional<std::string_view> waterfall_reason(const DataAvailability& data) {
  if (!data.has_milestones) return no_milestones_reason;
  if (!data.has_baseline) return no_baseline_reason;
  return std::nullopt;
}

// The target is written only after a successful read, so a failure leaves it as it was and passes
// the reader's message up.
ReadResult read_config_member(const core::JsonValue& value, std::string& text) {
  auto read = core::read_json_string(value);
  if (!read) return std::unexpected(std::move(read.error()));
  text = std::move(*read);
  return {};
}

ReadResult read_config_member(const core::JsonValue& value, std::optional<std::string>& text) {
  auto read = core::read_json_optional_string(value);
  if (!read) return std::unexpected(std::move(read.error()));
  text = std::move(*read);
  return {};
}

// Declared ahead of the template because its call must find these overloads by ordinary lookup at
// the point of definition; the bodies below call the template in turn.
ReadResult read_config_member(const core::JsonValue& value, ScopeFilter& filter);
ReadResult read_config_member(const core::JsonValue& value, std::optional<DateRange>& range);

template <typename Record>
ReadResult read_config_record(const core::JsonValue& value, std::string_view record_name,
                              Record& record) {
  // The generic lambda lets the member's static type pick the overload, so a new field type in a
  // configuration record needs its own read_config_member declared above.
  return core::read_json_record(value, record_name, record,
                                [](const core::JsonValue& field_value, auto& member) {
                                  return read_config_member(field_value, member);
                                });
}

ReadResult read_config_member(const core::JsonValue& value, ScopeFilter& filter) {
  return read_config_record(value, "ScopeFilter", filter);
}

// A JSON null clears the range; other values must read as a DateRange record.
ReadResult read_config_member(const core::JsonValue& value, std::optional<DateRange>& range) {
  if (std::holds_alternative<std::nullptr_t>(value.value)) {
    range.reset();
    return {};
  }
  // Read into a local first, so a range that fails halfway never replaces the caller's value.
  DateRange read;
  auto done = read_config_record(value, "DateRange", read);
  if (!done) return done;
  range = std::move(read);
  return {};
}

}  // namespace

// There is no default label, so compiler switch warnings can point out an enumerator that lacks a
// case. The return after the switch only serves values outside the enumeration.
std::string_view enum_text(ChartType type) {
  switch (type) {
    case ChartType::ScurveByScopeSegment:
      return "ScurveByScopeSegment";
    case ChartType::FloatTrendLine:
      return "FloatTrendLine";
    case ChartType::ActivityStatusHistogram:
      return "ActivityStatusHistogram";
    case ChartType::MilestoneVarianceWaterfall:
      return "MilestoneVarianceWaterfall";
  }
  return "ScurveByScopeSegment";
}

std::string_view enum_text(LayoutType type) {
  switch (type) {
    case LayoutType::FullChart:
      return "FullChart";
    case LayoutType::ChartWithSidebar:
      return "ChartWithSidebar";
    case LayoutType::ChartWithTitleEmphasis:
      return "ChartWithTitleEmphasis";
  }
  return "FullChart";
}

std::vector<ChartCatalogueEntry> chart_catalogue(const DataAvailability& data) {
  // Without activities nothing can be drawn, whatever the other facts say.
  const auto gate = [&data](std::optional<std::string_view> reason) {
    // The activities reason replaces a chart's own reason and is not joined to it: without
    // activities and WBS, CT-03 reports only the activities text.
    return data.has_activities ? reason : std::optional<std::string_view>(no_activities_reason);
  };
  std::vector<ChartCatalogueEntry> rows;
  // The first two charts have no condition of their own, so activities alone make them available.
  // The flag before the reason is a fixed trait of the chart: it stays true here even when
  // has_baseline is false.
  rows.push_back(catalogue_row(ChartType::ScurveByScopeSegment, "CT-01", "S-curve by scope segment",
                               {"cpm", "trending"}, true, gate(std::nullopt)));
  rows.push_back(catalogue_row(ChartType::FloatTrendLine, "CT-02", "Float trend line",
                               {"cpm", "trending"}, true, gate(std::nullopt)));
  rows.push_back(catalogue_row(ChartType::ActivityStatusHistogram, "CT-03",
                               "Activity status histogram", {"cpm"}, false,
                               gate(histogram_reason(data))));
  rows.push_back(catalogue_row(ChartType::MilestoneVarianceWaterfall, "CT-04",
                               "Milestone variance waterfall", {"cpm", "baseline_comparison"}, true,
                               gate(waterfall_reason(data))));
  return rows;
}

std::vector<LayoutTemplate> layout_templates() {
  // Compared with the full chart, the sidebar layout gives up 344 of width (1088 to 744) and the
  // title layout 60 of height (440 to 380).
  return {
      {LayoutType::FullChart, "LT-01", "Full chart", 1088, 440},
      {LayoutType::ChartWithSidebar, "LT-02", "Chart with sidebar narrative", 744, 440},
      {LayoutType::ChartWithTitleEmphasis, "LT-03", "Chart with title emphasis", 1088, 380},
  };
}

std::expected<ChartConfig, std::string> parse_chart_config(std::string_view text) {
  auto document = core::parse_json_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  ChartConfig config;
  // Success means only that the shape is right; chart_type may still be a text that is no
  // catalogue code.
  auto read = read_config_record(*document, "ChartConfig", config);
  if (!read) return std::unexpected(std::move(read.error()));
  return config;
}

bool is_chart_code(std::string_view code) {
  return std::find(chart_codes.begin(), chart_codes.end(), code) != chart_codes.end();
}

bool is_layout_code(std::string_view code) {
  return std::find(layout_codes.begin(), layout_codes.end(), code) != layout_codes.end();
}

std::expected<void, core::AppError> check_layout_type(std::string_view layout_type) {
  if (!is_layout_code(layout_type)) {
    return std::unexpected(core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  }
  return {};
}

std::expected<void, core::AppError> check_chart_config(std::string_view chart_config) {
  // The reader's message is of no use to the page, which only learns the code.
  const auto config = parse_chart_config(chart_config);
  // The order matters: the configuration may be looked into only once it is known to have parsed.
  // The code is required here, not the enumerator's text, so "CT-02" passes and "FloatTrendLine"
  // does not.
  if (!config || !is_chart_code(config->chart_type)) {
    return std::unexpected(core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  }
  return {};
}

}  // namespace quorvelin::commands
