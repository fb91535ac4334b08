// Engine and register replies of one small project with three periods and a baseline, in the
// native side's JSON forms, for the panel tests that answer the page's commands themselves.

export const PROJECT_ID = "4f7c2a10-1111-4d2e-9a6b-0c2f6a1e0001";
export const PERIODS = [
  { id: "per-1", data_date: "2026-07-31T00:00:00", period_label: "Jul 2026", period_sequence: 1 },
  { id: "per-2", data_date: "2026-08-31T00:00:00", period_label: "Aug 2026", period_sequence: 2 },
  { id: "per-3", data_date: "2026-09-30T00:00:00", period_label: "Sep 2026", period_sequence: 3 },
];

const activity = (code, name, start, finish, floatHours, flags = {}) => ({
  activity_id: `act-${code}`,
  task_code: code,
  task_name: name,
  early_start: `${start}T08:00:00`,
  early_finish: `${finish}T17:00:00`,
  total_float_hours: floatHours,
  is_critical: floatHours <= 0,
  is_near_critical: floatHours > 0 && floatHours <= 80,
  ...flags,
});

const scheduled = [
  activity("A100", "Piling <b>north</b> & south", "2026-06-01", "2026-08-14", 0),
  activity("A110", "Pile caps", "2026-08-17", "2026-09-25", 0),
  activity("A120", "Ground beams", "2026-09-28", "2026-11-06", -16),
  activity("A130", "Core walls L1-L4", "2026-11-09", "2027-01-15", 0),
  activity("A140", "Steel frame erection", "2026-10-05", "2027-01-29", 24),
  activity("A150", "Cladding brackets", "2026-12-01", "2027-02-12", 56),
  activity("A160", "Roof plant", "2027-01-11", "2027-03-12", 72),
  activity("A170", "Landscaping", "2027-01-04", "2027-02-26", 320),
];

export const CRITICAL_PATH = {
  cpm_output: {
    project_finish_date: "2027-03-14T17:00:00",
    project_start_date: "2026-06-01T08:00:00",
    scheduled_activities: scheduled,
    warnings: [],
  },
  critical_path: scheduled
    .filter((entry) => entry.is_critical)
    .map((entry, i) => ({ ...entry, sequence_position: i + 1, driving_link_from_predecessor: null })),
  critical_path_activity_count: 4,
  near_critical_activities: scheduled.filter((entry) => entry.is_near_critical).map((entry) => entry.activity_id),
  total_critical_path_duration_hours: 1616.0,
};

export const BASELINE_COMPARISON = {
  activity_variances: [],
  milestones: [
    { task_name: "Building handover", variance_days: 4 },
    { task_name: "Sectional LD-2 completion", variance_days: 12 },
  ],
  scope_changes: {},
  summary: { completion_variance_days: 31, average_finish_variance_days: -20.0 },
  warnings: [],
};

const point = (period, fields) => ({
  period_id: period.id,
  data_date: period.data_date,
  period_label: period.period_label,
  ...fields,
});

export const TRENDING = {
  period_count: 3,
  completion_date_trend: {
    points: [
      point(PERIODS[0], { forecast_completion_date: "2027-02-26T17:00:00", movement_from_previous_days: null }),
      point(PERIODS[1], { forecast_completion_date: "2027-03-05T17:00:00", movement_from_previous_days: 7 }),
      point(PERIODS[2], { forecast_completion_date: "2027-03-14T17:00:00", movement_from_previous_days: 9 }),
    ],
    latest_movement_days: 9,
    overall_drift_days: 16,
    direction: "Worsening",
  },
  float_trend: {
    points: [
      point(PERIODS[0], { critical_path_float_hours: 120.0 }),
      point(PERIODS[1], { critical_path_float_hours: 80.0 }),
      point(PERIODS[2], { critical_path_float_hours: 40.0 }),
    ],
    direction: "Worsening",
  },
  near_critical_trend: {
    points: [
      point(PERIODS[0], { near_critical_count: 1, movement_from_previous: null }),
      point(PERIODS[1], { near_critical_count: 2, movement_from_previous: 1 }),
      point(PERIODS[2], { near_critical_count: 3, movement_from_previous: 1 }),
    ],
    direction: "Worsening",
  },
  status_movements: [
    { transitions: [{ from_category: "OnTrack", to_category: "Critical", count: 1, activity_ids: [] }] },
    { transitions: [{ from_category: "Critical", to_category: "Critical", count: 3, activity_ids: [] }] },
  ],
  risk_trends: [
    { metric_name: "BEI", points: [{ value: 0.97 }, { value: 0.96 }, { value: 0.95 }] },
    { metric_name: "CPLI", points: [{ value: 0.99 }, { value: 0.96 }, { value: 0.92 }] },
  ],
  warnings: [],
};

export const CHUNKING = {
  segments: [
    { label: "Substructure", earliest_start: "2026-06-01", latest_finish: "2026-11-06", baseline_start: "2026-06-01", baseline_finish: "2026-10-09", percent_complete: 0.72, float_severity: "Critical" },
    { label: "Superstructure", earliest_start: "2026-10-05", latest_finish: "2027-01-29", baseline_start: "2026-09-07", baseline_finish: "2026-12-18", percent_complete: 0.1, float_severity: "High" },
    { label: "Envelope", earliest_start: "2026-12-01", latest_finish: "2027-02-12", baseline_start: null, baseline_finish: null, percent_complete: 0, float_severity: "Moderate" },
    { label: "MEP & roof plant", earliest_start: "2027-01-11", latest_finish: "2027-03-12", baseline_start: null, baseline_finish: null, percent_complete: 0, float_severity: "Low" },
    { label: "External works", earliest_start: "2027-01-04", latest_finish: "2027-02-26", baseline_start: null, baseline_finish: null, percent_complete: 0, float_severity: "Healthy" },
  ],
  warnings: [],
};

// Each period is an import of its own, whose activities have ids of their own.
const risk = (periodId, rank, code, name, score, fields = {}) => ({
  rank,
  activity_id: `${periodId}-act-${code}`,
  p6_task_id: String(7000 + rank),
  task_code: code,
  task_name: name,
  activity_risk_score: score,
  finish_variance_days: null,
  total_float_hours: null,
  float_movement_hours: null,
  ...fields,
});

export function riskInference(periodId) {
  const scale = { "per-1": 0.6, "per-2": 0.8, "per-3": 1 }[periodId] ?? 1;
  return {
    top_risks: [
      risk(periodId, 1, "A120", "Ground beams", 240 * scale, { finish_variance_days: 12, float_movement_hours: -24 }),
      risk(periodId, 2, "A140", "Steel frame erection over the podium", 160 * scale, { total_float_hours: 24, float_movement_hours: 12 }),
      risk(periodId, 3, "", "Cladding brackets", 90, { total_float_hours: 56 }),
      risk(periodId, 4, "A160", "Roof plant", 60),
    ],
    panel3_counts: { critical: 1, high: 1, low: 2, medium: 0, total: 4 },
    project_summary: { driving_risk: { task_name: "Ground beams" } },
    risk_movement: { new_risks_count: 2, resolved_risks_count: 1, direction: "Worsening" },
  };
}

export const WHAT_IF = {
  delta: { summary: { completion_date_delta_days: 4.4, modified_near_critical_count: 19 } },
};

const curve = (values) => values.map((value, i) => ({ period_label: PERIODS[i % 3].period_label.replace("2026", `P${i + 1}`), value }));

export const EARNED_VALUE = {
  bac: 12500000.0,
  ac: 5200000.0,
  eac_management: 13100000.0,
  vac_management: -600000.0,
  cpi: 0.93,
  cv_percent: -4.8,
  s_curve: {
    pv_curve: curve([800000, 2100000, 3900000, 5600000, 7600000, 9500000, 11200000, 12500000]),
    ev_curve: curve([700000, 1900000, 3500000, 4850000]),
    ac_curve: curve([750000, 2050000, 3800000, 5200000]),
    eac_curve: null,
  },
};

const action = (id, priority, text, fields = {}) => ({
  id,
  project_id: PROJECT_ID,
  action_text: text,
  source_panel: null,
  source_data_reference: null,
  owner: null,
  target_date: null,
  priority,
  current_status: "Open",
  created_by: "user",
  created_period_id: "per-3",
  closed_period_id: null,
  closed_at: null,
  ...fields,
});

export function actionRegister() {
  return {
    active: [
      action("act-1", 1, "Resequence ground beams to recover float", { owner: "J. Okafor", target_date: "2026-10-09", source_panel: "P2" }),
      action("act-2", 0, "Confirm steel delivery slots with the fabricator", { owner: "Site team" }),
      action("act-3", 3, "<script>alert(1)</script> review cladding design", { current_status: "New" }),
    ],
    carried: [action("act-4", 2, "Close out piling NCR-014", { current_status: "Carried", owner: "QA", target_date: "2026-09-12" })],
    closed: [],
  };
}
