#pragma once
// The fixed chart catalogue and slide layouts that backup slides are built from, and the
// chart configuration a slide carries as JSON text.
//
// The catalogue is answered anew for every call from the data-availability facts the page
// sends about its loaded schedule; nothing is kept between calls. A slide stores its chart
// configuration exactly as sent: the parsed `ChartConfig` only checks that text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::commands {

enum class ChartType {
  ScurveByScopeSegment,
  FloatTrendLine,
  ActivityStatusHistogram,
  MilestoneVarianceWaterfall
};
enum class LayoutType { FullChart, ChartWithSidebar, ChartWithTitleEmphasis };

std::string_view enum_text(ChartType type);
std::string_view enum_text(LayoutType type);

// What the page knows of its schedule. Only activities, WBS, milestones and baseline decide
// availability; the other facts are carried but decide nothing.
struct DataAvailability {
  bool has_activities = false;
  bool has_baseline = false;
  bool has_milestones = false;
  bool has_resources = false;
  std::uint32_t period_count = 0;
  bool has_wbs = false;
  bool has_activity_codes = false;

  static constexpr std::string_view record_name = "DataAvailability";
  static constexpr auto fields() {
    return std::tuple{core::field("has_activities", &DataAvailability::has_activities),
                      core::field("has_baseline", &DataAvailability::has_baseline),
                      core::field("has_milestones", &DataAvailability::has_milestones),
                      core::field("has_resources", &DataAvailability::has_resources),
                      core::field("period_count", &DataAvailability::period_count),
                      core::field("has_wbs", &DataAvailability::has_wbs),
                      core::field("has_activity_codes", &DataAvailability::has_activity_codes)};
  }
};

struct ListChartCatalogueRequest {
  DataAvailability data_availability;

  static constexpr std::string_view record_name = "ListChartCatalogueRequest";
  static constexpr auto fields() {
    return std::tuple{
        core::field("data_availability", &ListChartCatalogueRequest::data_availability)};
  }
};

struct ChartCatalogueEntry {
  ChartType chart_type;
  std::string code;
  std::string label;
  std::vector<std::string> engines_required;
  bool baseline_support;
  bool available;
  std::optional<std::string> unavailable_reason;

  static constexpr auto fields() {
    using R = ChartCatalogueEntry;
    return std::tuple{core::field("chart_type", &R::chart_type),
                      core::field("code", &R::code),
                      core::field("label", &R::label),
                      core::field("engines_required", &R::engines_required),
                      core::field("baseline_support", &R::baseline_support),
                      core::field("available", &R::available),
                      core::field("unavailable_reason", &R::unavailable_reason)};
  }
};

// The four catalogue rows in catalogue order, each marked available or with its reason.
std::vector<ChartCatalogueEntry> chart_catalogue(const DataAvailability& availability);

struct ListChartCatalogueResponse {
  std::string request_id;
  std::vector<ChartCatalogueEntry> charts;

  static constexpr auto fields() {
    using R = ListChartCatalogueResponse;
    return std::tuple{core::field("request_id", &R::request_id), core::field("charts", &R::charts)};
  }
};

struct LayoutTemplate {
  LayoutType layout_type;
  std::string code;
  std::string label;
  std::uint32_t chart_width;
  std::uint32_t chart_height;

  static constexpr auto fields() {
    using R = LayoutTemplate;
    return std::tuple{core::field("layout_type", &R::layout_type), core::field("code", &R::code),
                      core::field("label", &R::label), core::field("chart_width", &R::chart_width),
                      core::field("chart_height", &R::chart_height)};
  }
};

// The three layouts in table order.
std::vector<LayoutTemplate> layout_templates();

struct ListLayoutTemplatesResponse {
  std::string request_id;
  std::vector<LayoutTemplate> templates;

  static constexpr auto fields() {
    using R = ListLayoutTemplatesResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("templates", &R::templates)};
  }
};

struct ScopeFilter {
  std::optional<std::string> wbs;
  std::optional<std::string> discipline;
  std::optional<std::string> activity_code;
  std::optional<std::string> resource;

  static constexpr auto fields() {
    return std::tuple{core::field("wbs", &ScopeFilter::wbs),
                      core::field("discipline", &ScopeFilter::discipline),
                      core::field("activity_code", &ScopeFilter::activity_code),
                      core::field("resource", &ScopeFilter::resource)};
  }
};

struct DateRange {
  std::optional<std::string> start;
  std::optional<std::string> end;

  static constexpr auto fields() {
    return std::tuple{core::field("start", &DateRange::start), core::field("end", &DateRange::end)};
  }
};

struct ChartConfig {
  std::string chart_type;  // any text here; the slide commands require a catalogue code
  ScopeFilter filters;
  std::optional<DateRange> date_range;
  std::optional<std::string> grouping;

  static constexpr auto fields() {
    return std::tuple{core::field("chart_type", &ChartConfig::chart_type),
                      core::field("filters", &ChartConfig::filters),
                      core::field("date_range", &ChartConfig::date_range),
                      core::field("grouping", &ChartConfig::grouping)};
  }
};

// Reads one complete JSON text (blanks around it allowed) as a chart configuration, in object
// or array form; fails with the reader's message.
std::expected<ChartConfig, std::string> parse_chart_config(std::string_view text);

// True for "CT-01".."CT-04" and "LT-01".."LT-03", byte for byte.
bool is_chart_code(std::string_view code);
bool is_layout_code(std::string_view code);

// The slide commands' checks: a layout code; a configuration text that reads as a
// `ChartConfig` whose `chart_type` is a chart code. ENGINE_INVALID_PARAMETERS otherwise.
std::expected<void, core::AppError> check_layout_type(std::string_view layout_type);
std::expected<void, core::AppError> check_chart_config(std::string_view chart_config);

}  // namespace quorvelin::commands
