// How the chat words its messages and builds its what-if scenario.

const timeOfDay = new Intl.DateTimeFormat("en-GB", {
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

// Local hour and minute on the 24-hour clock; `when` is ms since 1970 or a date-time text.
export const messageTime = (when) => timeOfDay.format(new Date(when));

// Whole values carry no fraction, other values the shortest text that reads back the same.
export const numberText = (value) => String(value);

export const senderOf = (role) => (role === "assistant" ? "Quorvelin" : "You");

export const runningLine = (action) => `Running: ${action}`;

export const progressLine = (hint, days) =>
  `Running what-if: "${hint}" +${numberText(days)} days\u2026`;

// A refused run answers with the engine's own reasons when its reply gives any (a completed
// activity cannot slip, a code matches no activity), else with the guess that the code is
// not in the schedule.
export const failureAnswer = (taskCode, reasons = []) =>
  reasons.length > 0
    ? `Could not run what-if scenario. ${reasons.join(" ")}`
    : `Could not run what-if scenario. The activity "${taskCode}" may not exist in the schedule.`;

// The messages of the validation errors that a refused what-if run carries in its detail,
// written there in debug form: `message: "..."` with backslash escapes.
export function engineReasons(error) {
  const detail = typeof error?.detail === "string" ? error.detail : "";
  return [...detail.matchAll(/\bmessage: "((?:[^"\\]|\\.)*)"/g)].map(([, text]) =>
    text.replace(/\\(.)/g, "$1"),
  );
}

export const SAVE_FAILED_NOTE = "This answer could not be saved to the chat history.";

// The answer from a what-if result's delta summary (which may be missing).
export function whatIfAnswer(summary, hint, days) {
  const delta = summary?.completion_date_delta_days;
  if (delta === undefined || delta === null) {
    return "What-if completed but no completion date impact was calculated.";
  }
  // Math.round takes halves towards positive infinity: 12.5 gives 13, -12.5 gives -12.
  const wholeDays = Math.abs(Math.round(delta));
  const direction = delta > 0 ? "later" : "earlier";
  const date = summary.modified_completion_date ?? "unknown";
  return (
    `If "${hint}" slips ${numberText(days)} days, the projected completion date moves ` +
    `${numberText(wholeDays)} days ${direction} (${date}).`
  );
}

// One duration change of `days` working days on the activity with that task code.
export const chatScenario = (taskCode, days, periodId, nowMs) => ({
  name: `Chat what-if: ${taskCode}`,
  description: null,
  base_period_id: periodId,
  modifications: [
    {
      id: `chat-${nowMs}`,
      modification_type: { AdjustDuration: { delta_hours: days * 8 } },
      target: { ByTaskCode: { task_code: taskCode } },
      description: `${taskCode} slips ${numberText(days)} days`,
    },
  ],
  scenario_type: "Single",
});

// The classifier lower-cases its hint while task codes are matched exactly, so the hint is
// looked up among the period's codes without regard to case. An exact match wins; a hint
// that matches several codes only by case, or none, stays as it is.
export function matchTaskCode(hint, taskCodes) {
  if (taskCodes.includes(hint)) return hint;
  const folded = hint.toLowerCase();
  const matches = [...new Set(taskCodes.filter((code) => code.toLowerCase() === folded))];
  return matches.length === 1 ? matches[0] : hint;
}

// An id the list does not hold yet: `prefix` and ms, moved on by a millisecond while taken,
// so two messages made within one millisecond never share a key.
export function freshId(messages, prefix, ms) {
  const taken = new Set(messages.map((message) => message.id));
  let at = ms;
  while (taken.has(`${prefix}${at}`)) at += 1;
  return `${prefix}${at}`;
}
