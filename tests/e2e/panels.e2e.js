// The five question panels. First with the native side's replies answered by the test itself
// (so every figure and chart is checked against known results), then inside the native browser
// host with real exports imported, once the host answers the engine commands.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import {
  assertCommandsAnswered,
  hostBinary,
  importToHost,
  invokeHost,
  launchBrowser,
  serveDist,
  shoot,
  realExportsSkip,
  startHost,
  xerDataDir,
} from "./support.js";
import {
  BASELINE_COMPARISON,
  CHUNKING,
  CRITICAL_PATH,
  EARNED_VALUE,
  PERIODS,
  PROJECT_ID,
  TRENDING,
  WHAT_IF,
  actionRegister,
  riskInference,
} from "./panel-replies.js";
import { syntheticXer, withBaseline, withProgress } from "./xer-edit.js";

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// Console errors and uncaught faults of the page; a panel must show its figures without any.
// A refused command is answered with HTTP 400, which the browser itself logs as a failed
// load; that is a reply the page handles, not a fault.
function watchConsole(page) {
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      errors.push(message.text());
    }
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  return errors;
}

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()));

// What a user could not read in the shown panel: text drawn under 9 px, text that runs out of
// its chart or out of the panel, boxes that cut their content off (an ellipsis with the whole
// text as its tooltip excepted), and axes that name one interval twice.
function unreadable(page) {
  return page.evaluate(() => {
    const area = document.querySelector(".panel-area").getBoundingClientRect();
    const found = [];
    const owningText = [...document.querySelectorAll(".panel-area *")].filter((node) =>
      [...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.trim() !== ""),
    );
    for (const node of owningText) {
      if (node.closest("title")) continue;
      const scale = node instanceof SVGElement ? node.getScreenCTM().a : 1;
      const size = parseFloat(getComputedStyle(node).fontSize) * scale;
      const text = node.textContent.trim().slice(0, 40);
      if (size < 9) found.push(`${size.toFixed(1)} px: ${text}`);
      const box = node.getBoundingClientRect();
      const frame = node instanceof SVGElement ? node.ownerSVGElement.getBoundingClientRect() : area;
      const out = box.left < frame.left - 1 || box.right > frame.right + 1 || box.top < frame.top - 1 || box.bottom > frame.bottom + 1;
      if (out) found.push(`outside its ${node instanceof SVGElement ? "chart" : "panel"}: ${text}`);
    }
    for (const node of document.querySelectorAll(".panel-area *")) {
      if (node instanceof SVGElement) continue;
      const style = getComputedStyle(node);
      if (!["hidden", "clip", "auto", "scroll"].includes(style.overflowY) && !["hidden", "clip", "auto", "scroll"].includes(style.overflowX)) continue;
      const cut = node.scrollHeight > node.clientHeight + 1 || node.scrollWidth > node.clientWidth + 1;
      const ellipsis = style.textOverflow === "ellipsis" && node.title === node.textContent;
      if (cut && !ellipsis) {
        const sizes = `${node.scrollWidth}x${node.scrollHeight} in ${node.clientWidth}x${node.clientHeight}`;
        found.push(`cut off (${sizes}): ${node.className} ${node.textContent.trim().slice(0, 40)}`);
      }
    }
    const axes = [
      [...document.querySelectorAll("svg.phase-chart .tick")],
      [...document.querySelectorAll(".time-axis text")],
      [...document.querySelectorAll(".float-chart .time")],
      [...document.querySelectorAll(".sparkline-periods")].slice(0, 1).flatMap((node) => node.textContent.split(" \u00B7 ").map((textContent) => ({ textContent }))),
    ];
    for (const labels of axes) {
      const names = labels.map((label) => label.textContent);
      if (new Set(names).size !== names.length) found.push(`repeated axis labels: ${names.join(" ")}`);
    }
    return found;
  });
}

// A chart drawn one unit a pixel has its drawing's size; that size is its box's.
const drawnSize = (page, selector) =>
  page.locator(selector).evaluate((svg) => [svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")]);
const boxSize = (page, selector) =>
  page.locator(selector).evaluate((box) => [String(box.clientWidth), String(box.clientHeight), `0 0 ${box.clientWidth} ${box.clientHeight}`]);

const figureTexts = (page) =>
  page.locator(".metric-item").evaluateAll((items) =>
    items.map((item) => [
      item.querySelector(".metric-item-label").textContent,
      item.querySelector(".metric-item-value")?.textContent.trim() ?? null,
      item.querySelector(".metric-item-value")?.className.match(/\bv[cwkn]\b/)?.[0] ?? null,
    ]),
  );

describe("panels with known replies", () => {
  let server;
  before(async () => {
    server = await serveDist();
  });
  after(async () => {
    await server?.close();
  });

  // A host of the test's own: every command the page sends is recorded and answered here.
  async function openApp({ timezone, answers = {}, viewport } = {}) {
    const page = await browser.context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    const errors = watchConsole(page);
    if (timezone) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Emulation.setTimezoneOverride", { timezoneId: timezone });
    }
    const sent = [];
    const register = actionRegister();
    const defaults = {
      list_projects: () => ({ projects: [{ id: PROJECT_ID, project_name: "Riverside Tower", latest_data_date: "2026-09-30", period_count: 3 }] }),
      load_project: () => ({
        project: { id: PROJECT_ID, project_name: "Riverside Tower", last_accessed_at: "2026-10-01T09:00:00+00:00" },
        periods: PERIODS,
        latest_period_id: "per-3",
        baseline_id: "bl-1",
        preferences: [],
      }),
      get_lock_states: () => ({ panels: [1, 2, 3, 4, 5].map((panel_number) => ({ panel_number, is_locked: false, locked_at: null, period_id: null })) }),
      run_engine: ({ engine_name, period_id }) => ({
        result: {
          critical_path: CRITICAL_PATH,
          baseline_comparison: BASELINE_COMPARISON,
          trending: TRENDING,
          chunking: CHUNKING,
          risk_inference: riskInference(period_id),
          what_if: WHAT_IF,
          earned_value: EARNED_VALUE,
        }[engine_name],
      }),
      list_actions: () => register,
      create_action: (request) => {
        register.active.push({ id: `act-${sent.length}`, priority: request.priority, action_text: request.action_text, source_panel: request.source_panel, owner: request.owner, target_date: request.target_date, current_status: "Open" });
        return { action: {} };
      },
      update_action_status: () => ({ refused: { code: "INVALID_STATUS_TRANSITION", message: "Invalid status transition.", detail: null, request_id: "x" } }),
      open_cost_dialog: () => ({ selection: { file_path: "/tmp/costs.csv", file_name: "costs.csv" } }),
      validate_cost_file: () => ({ is_valid: true, file_size_bytes: 10 }),
      import_cost_data: ({ project_id }) => ({ project_id }),
    };
    await page.addInitScript(() => {
      window.__QUORVELIN__ = { host: "browser", key: "test-key" };
    });
    await page.route("**/events?**", (route) => route.fulfill({ status: 204 }));
    await page.route("**/ipc/*", async (route) => {
      const command = decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop());
      const request = route.request().postDataJSON()?.request ?? {};
      sent.push({ command, request });
      const answer = (answers[command] ?? defaults[command])?.(request);
      if (!answer) return route.fulfill({ status: 400, json: `Command ${command} not found` });
      if (answer.refused) return route.fulfill({ status: 400, json: answer.refused });
      return route.fulfill({ status: 200, json: { request_id: "req_test", ...answer } });
    });
    await page.goto(server.url);
    await page.locator(".project-row").first().click();
    await page.locator(".app-frame").waitFor();
    return { page, errors, sent };
  }

  const engineCalls = (sent) =>
    sent.filter((call) => call.command === "run_engine").map(({ request }) => [request.engine_name, request.period_id, request.parameters]);

  test("panel 1 shows the forecast, its figures, the date trend and the phase chart", async () => {
    const { page, errors, sent } = await openApp({ timezone: "America/Los_Angeles" });
    await page.locator(".phase-row").first().waitFor();
    assert.equal(await page.locator(".finding-headline").textContent(), "Critical path has 4 activities. Near-critical: 3.");
    assert.deepEqual(await figureTexts(page), [
      ["Forecast Completion", "Mar'27", "vc"],
      ["BL Date Var.", "+4w", "vc"],
      ["LD Date Var.", "+12d", "vw"],
      ["Slippage / Period", "+9d", "vw"],
      ["SPI", "0.92", "vw"],
      ["Required SPI", "1.09", "vk"],
      ["Time to LD", "+12d", "vw"],
      ["Date Trend", null, null],
    ]);
    assert.deepEqual(engineCalls(sent), [
      ["critical_path", "per-3", null],
      ["baseline_comparison", "per-3", '{"baseline_id":"bl-1"}'],
      ["trending", "per-3", null],
      ["chunking", "per-3", null],
    ]);
    assert.equal(await page.locator(".date-trend polyline").getAttribute("points"), "2,22 50,13 98,2");
    assert.deepEqual(await drawnSize(page, "svg.phase-chart"), await boxSize(page, ".phase-box"));
    assert.deepEqual(await texts(page.locator(".phase-row .row-label")), CHUNKING.segments.map((segment) => segment.label));
    assert.deepEqual(await texts(page.locator(".phase-row .percent")), ["72%", "10%", "0%", "0%", "0%"]);
    assert.equal(await page.locator(".phase-row .baseline-bar").count(), 2);
    assert.equal(await page.locator(".phase-row .progress-bar").count(), 2);
    assert.equal(await page.locator(".narrative-bullet").count(), 3);
    assert.equal(
      await page.locator(".zone-attrib").textContent(),
      "Data Date: 2026-09-30 \u00A0|\u00A0 Generated by Quorvelin",
    );
    await shoot(page, "panel-1-finish");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("panel 1's dates and chart do not move with the time zone", async () => {
    const seen = [];
    for (const timezone of ["Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC"]) {
      const { page } = await openApp({ timezone });
      await page.locator(".phase-row").first().waitFor();
      seen.push({
        figures: await figureTexts(page),
        ticks: await texts(page.locator("svg.phase-chart .tick")),
        bars: await page.locator(".forecast-bar").evaluateAll((bars) => bars.map((bar) => bar.getAttribute("x"))),
        dd: await page.locator(".dd-line").getAttribute("x1"),
      });
      await page.close();
    }
    assert.deepEqual(seen[1], seen[0]);
    assert.deepEqual(seen[2], seen[0]);
    assert.deepEqual(seen[0].ticks, ["Q3'26", "Q4'26", "Q1'27"]);
  });

  test("a single period without a baseline says so, and the phase chart keeps its empty frame", async () => {
    const single = {
      load_project: () => ({
        project: { id: PROJECT_ID, project_name: "Riverside Tower", last_accessed_at: "2026-10-01T09:00:00+00:00" },
        periods: PERIODS.slice(0, 1),
        latest_period_id: "per-1",
        baseline_id: null,
        preferences: [{ preference_key: "ld_date", preference_value: "2027-06-30" }],
      }),
      run_engine: ({ engine_name }) => ({
        result: { critical_path: CRITICAL_PATH, trending: { period_count: 1 }, chunking: { segments: [] } }[engine_name],
      }),
    };
    const { page, errors, sent } = await openApp({ answers: single });
    await page.locator(".finding-headline", { hasText: "Critical path has" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".metric-item-value.vn").length === 6);
    assert.deepEqual((await figureTexts(page)).slice(1, 7).map(([, value]) => value), [
      "No baseline", "No baseline", "1 period", "1 period", "1 period", "1 period",
    ]);
    assert.deepEqual(engineCalls(sent).map(([engine]) => engine), ["critical_path", "trending", "chunking"]);
    const chart = page.locator("svg.phase-chart.placeholder");
    assert.deepEqual(await drawnSize(page, "svg.phase-chart"), await boxSize(page, ".phase-box"));
    assert.deepEqual(await texts(chart.locator(".tick")), ["Q4'26", "Q1'27", "Q2'27", "Q3'27"]);
    assert.equal(await chart.locator(".dd-line").getAttribute("x1"), "180");
    assert.deepEqual(await texts(chart.locator(".legend")), ["Baseline", "Actual", "Forecast (critical)", "Forecast (high)"]);
    assert.equal(await page.locator(".phase-row").count(), 0);
    await shoot(page, "panel-1-single-period");

    await page.getByRole("button", { name: "What Is Driving That Date?" }).click();
    await page.locator(".dc-status", { hasText: "1 period" }).waitFor();
    assert.deepEqual(await texts(page.locator(".mh-value, .ms-value")), ["No baseline", "3", "1 period", "202d", "1 period"]);
    assert.equal(await page.locator(".float-chart polyline").count(), 0);
    await shoot(page, "panel-2-single-period");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("panel 2 shows the driver, its metrics, the driver table and the float erosion chart", async () => {
    const { page, errors, sent } = await openApp();
    await page.getByRole("button", { name: "What Is Driving That Date?" }).click();
    await page.locator(".dc-status", { hasText: "Unchanged" }).waitFor();
    assert.equal(await page.locator(".zone-headline").textContent(), "Critical path has zero float. Near-critical activities: 3.");
    assert.equal(await page.locator(".dc-name").textContent(), "Core walls L1-L4");
    assert.equal(await page.locator(".dc-status").textContent(), "Unchanged 1 period");
    assert.equal(await page.locator(".mh-value").textContent(), "1.1x");
    assert.match(await page.locator(".mh-value").getAttribute("class"), /\bvw\b/);
    const cards = await page.locator(".metric-supporting").evaluateAll((nodes) =>
      nodes.map((node) => [...node.children].map((child) => child.textContent)),
    );
    assert.deepEqual(cards, [
      ["Near-Critical", "3", "+1 THIS PERIOD"],
      ["Float Erosion", "5d", "LOST THIS PERIOD"],
      ["Longest Path", "202d", "REMAINING"],
      ["Burn Rate", "67%", "FLOAT CONSUMED"],
    ]);
    // The critical path and the comparison come from what Panel 1 received; the trend is asked
    // again, as its inputs change with every import.
    const engines = engineCalls(sent).map(([engine]) => engine);
    assert.deepEqual(engines.filter((engine) => engine === "critical_path" || engine === "baseline_comparison"), ["critical_path", "baseline_comparison"]);
    assert.equal(engines.at(-1), "trending");
    const rows = page.locator(".driver-table tbody tr");
    assert.equal(await rows.count(), 7);
    assert.equal(await rows.first().locator(".col-activity").textContent(), "Ground beams");
    assert.match(await rows.first().getAttribute("class"), /sev-critical.*top-driver/);
    assert.ok((await texts(page.locator(".driver-table .col-activity"))).includes("Piling <b>north</b> & south"));
    assert.equal(await page.locator(".mini-gantt rect").count() >= 7, true);
    assert.deepEqual(await texts(page.locator(".time-axis text")), ["Q3'26", "Q4'26", "Q1'27"]);
    // Float falling 15, 10, 5 days at the end of July, August and September.
    const dots = await page.locator(".float-chart circle").evaluateAll((nodes) => nodes.map((node) => [Number(node.getAttribute("cx")), Number(node.getAttribute("cy"))]));
    assert.equal(dots.length, 3);
    assert.ok(dots[0][1] < dots[1][1] && dots[1][1] < dots[2][1], JSON.stringify(dots));
    assert.deepEqual(await texts(page.locator(".float-chart .time")), ["Aug'26", "Sep'26"]);
    assert.equal(await page.locator(".float-chart circle[r='5']").count(), 1);
    assert.equal(await page.locator(".ev-right .narrative-bullet").count(), 3);
    await shoot(page, "panel-2-drivers");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("panel 3 shows the register, the sparklines and the what-if narrative", async () => {
    const { page, errors, sent } = await openApp();
    await page.getByRole("button", { name: "What Could Go Wrong?" }).click();
    await page.locator(".narrative-bullet", { hasText: "completion date moves" }).first().waitFor();
    await page.locator(".sparkline-card .sparkline-label").first().waitFor();
    assert.equal(
      await page.locator(".zone-headline").textContent(),
      "1 of the top risks is worsening. 1 critical risk identified. Driving risk: Ground beams.",
    );
    assert.deepEqual(await texts(page.locator(".metric-primary > div, .metric-supporting > div")), [
      "Unmitigated Critical", "1", "NO MITIGATION PLAN",
      "Active Risks", "4", "RANKED BY IMPACT",
      "Worsening", "1", "DIRECTION: UP",
      "Highest Impact", "12d", "GROUND BEAMS",
    ]);
    const rows = await page.locator(".evidence-table tbody tr").evaluateAll((nodes) =>
      nodes.map((node) => [node.className.match(/severity-\w+/)[0], ...[...node.cells].map((cell) => cell.textContent)]),
    );
    assert.deepEqual(rows, [
      ["severity-critical", "1", "Ground beams", "12d", "\u2191"],
      ["severity-warning", "2", "Steel frame erection over the podium", "3d", "\u2193"],
      ["severity-low", "3", "Cladding brackets", "7d", "\u2192"],
      ["severity-low", "4", "Roof plant", "0d", "\u2192"],
    ]);
    assert.deepEqual(await texts(page.locator(".sparkline-label")), ["Ground beams", "Steel frame erecti\u2026", "Cladding brackets"]);
    assert.deepEqual(await texts(page.locator(".sparkline-periods")), Array(3).fill("Jul \u00B7 Aug \u00B7 Sep"));
    // Each period's risks carry that import's activity ids; the task code, or the P6 task id
    // of a risk without one, finds them.
    assert.deepEqual(await page.locator(".risk-sparkline polyline").evaluateAll((lines) => lines.map((line) => line.getAttribute("points"))), [
      "10,46 60,26 110,6",
      "10,46 60,26 110,6",
      "10,46 60,46 110,46",
    ]);
    const whatIfs = sent.filter(({ request }) => request.engine_name === "what_if").map(({ request }) => JSON.parse(request.parameters).scenario);
    assert.deepEqual(whatIfs.map((scenario) => scenario.modifications[0].target), [
      { ByTaskCode: { task_code: "A120" } },
      { ByTaskCode: { task_code: "A140" } },
      { SingleActivity: { activity_id: "per-3-act-" } },
    ]);
    assert.deepEqual((await texts(page.locator(".narrative-bullet"))).slice(1, 4), [
      "2 new risks identified since last period. 1 risk resolved.",
      "If ground beams worsens by 12 days, completion date moves by 4-day slip.",
      "Near-critical count rises to 19, close to the 20-activity threshold.",
    ]);
    await shoot(page, "panel-3-risks");
    assert.deepEqual(errors, []);
    await page.close();
  });

  // Ten segments (the most chunking gives) with long labels, critical-path float going from
  // 0 h to -184 h, and ten risks ranked in two periods of one month.
  const crowded = {
    load_project: () => ({
      project: { id: PROJECT_ID, project_name: "Riverside Tower", last_accessed_at: "2026-10-01T09:00:00+00:00" },
      periods: [
        { id: "per-1", data_date: "2026-09-02T00:00:00", period_label: "Early Sep", period_sequence: 1 },
        { id: "per-3", data_date: "2026-09-30T00:00:00", period_label: "Late Sep", period_sequence: 2 },
      ],
      latest_period_id: "per-3",
      baseline_id: "bl-1",
      preferences: [],
    }),
    run_engine: ({ engine_name, period_id }) => ({
      result: {
        critical_path: CRITICAL_PATH,
        baseline_comparison: BASELINE_COMPARISON,
        trending: {
          ...TRENDING,
          period_count: 2,
          float_trend: {
            points: [
              { data_date: "2026-09-02T00:00:00", critical_path_float_hours: 0 },
              { data_date: "2026-09-30T00:00:00", critical_path_float_hours: -184 },
            ],
          },
        },
        chunking: {
          segments: Array.from({ length: 10 }, (_, i) => ({
            ...CHUNKING.segments[i % 5],
            label: i % 2 ? `Zone ${i}` : `Mechanical, electrical and plumbing first fix, zone ${i}`,
          })),
        },
        risk_inference: tenRisks(period_id),
        what_if: WHAT_IF,
      }[engine_name],
    }),
  };

  // The most risks the register lists.
  function tenRisks(periodId) {
    const result = riskInference(periodId);
    const more = Array.from({ length: 6 }, (_, i) => ({ ...result.top_risks[3], rank: 5 + i, task_code: `B${i}`, task_name: `Follow-on works package ${i}` }));
    return { ...result, top_risks: [...result.top_risks, ...more] };
  }

  for (const [width, height] of [[1280, 720], [1440, 900]]) {
    test(`panels 1 to 3 stay readable at ${width}x${height}`, async () => {
      const { page, errors } = await openApp({ answers: crowded, viewport: { width, height } });
      await page.locator(".phase-row").nth(9).waitFor();
      assert.deepEqual(await drawnSize(page, "svg.phase-chart"), await boxSize(page, ".phase-box"));
      assert.equal(await page.locator(".phase-box").evaluate((box) => box.clientWidth), 1184);
      const labels = await texts(page.locator(".phase-row .row-label"));
      assert.match(labels[0], /^Mechanical, electrical and .*\u2026$/);
      assert.equal(labels[1], "Zone 1");
      assert.equal(await page.locator(".phase-row title").first().textContent(), "Mechanical, electrical and plumbing first fix, zone 0");
      assert.deepEqual(await unreadable(page), []);
      await shoot(page, `panel-1-ten-segments-${width}`);

      await page.getByRole("button", { name: "What Is Driving That Date?" }).click();
      await page.locator(".float-chart circle[r='5']").waitFor();
      const zeroY = Number(await page.locator(".float-chart .cp").getAttribute("y")) - 3;
      assert.ok(Number(await page.locator(".float-chart circle[r='5']").getAttribute("cy")) > zeroY + 20);
      assert.deepEqual(await texts(page.locator(".float-chart .axis:not(.time)")), ["10d", "0d", "-10d", "-20d", "-30d"]);
      assert.equal(await page.locator(".float-chart .last").textContent(), "-23d");
      assert.equal(
        (await texts(page.locator(".ev-right .narrative-bullet"))).at(-1),
        "Critical path float fell by 23 working days this period; the critical path is 23 working days behind.",
      );
      assert.deepEqual(await unreadable(page), []);
      await shoot(page, `panel-2-negative-float-${width}`);

      await page.getByRole("button", { name: "What Could Go Wrong?" }).click();
      await page.locator(".sparkline-periods").first().waitFor();
      assert.equal(await page.locator(".sparkline-periods").first().textContent(), "2 Sep \u00B7 30 Sep");
      assert.deepEqual(await unreadable(page), []);
      await shoot(page, `panel-3-two-periods-${width}`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("panel 4 lists the register, adds an action and shows a refused status change", async () => {
    const { page, errors, sent } = await openApp();
    await page.getByRole("button", { name: "What Should I Do?" }).click();
    await page.locator(".evidence-table tbody tr").first().waitFor();
    assert.equal(
      await page.locator(".zone-headline").textContent(),
      "3 new actions generated from this period's analysis. 1 action is overdue from previous periods.",
    );
    assert.deepEqual(await texts(page.locator(".mp-value, .ms-value")), ["1", "3", "0", "4"]);
    assert.match(await page.locator(".mp-value").getAttribute("class"), /mp-value--critical/);
    assert.deepEqual(await texts(page.locator(".evidence-table .col-pri")), ["Pri", "1", "2", "3"]);
    assert.ok((await texts(page.locator(".evidence-table td.col-action"))).includes("<script>alert(1)</script> review cladding design"));
    const selects = page.locator(".status-select");
    assert.deepEqual(await selects.evaluateAll((nodes) => nodes.map((node) => node.value)), ["Open", "Open", "Open"]);
    assert.deepEqual(await texts(page.locator(".carried-table td")), ["Close out piling NCR-014", "QA", "2026-09-12", "\u2014"]);
    await shoot(page, "panel-4-actions");

    await selects.first().selectOption("Closed");
    await page.locator(".status-error").waitFor();
    assert.equal(await page.locator(".status-error").textContent(), "The status could not be changed; the action keeps its status.");
    assert.equal(await selects.first().inputValue(), "Open");
    const update = sent.find(({ command }) => command === "update_action_status").request;
    assert.deepEqual(update, { action_id: "act-1", new_status: "Closed", period_id: "per-3", change_reason: null });

    await page.getByRole("button", { name: "+ Add action" }).click();
    assert.equal(await page.getByLabel("Pri").inputValue(), "4");
    const save = page.getByRole("button", { name: "Save" });
    await page.getByLabel("Action description").fill("   ");
    assert.equal(await save.isDisabled(), true);
    await page.getByLabel("Action description").fill("  Issue revised piling sequence ");
    await page.getByLabel("Owner").fill(" ");
    await save.click();
    await page.locator(".evidence-table td.col-action", { hasText: "Issue revised piling sequence" }).waitFor();
    const created = sent.find(({ command }) => command === "create_action").request;
    assert.deepEqual(created, {
      project_id: PROJECT_ID,
      action_text: "Issue revised piling sequence",
      source_panel: null,
      source_data_reference: null,
      owner: " ",
      target_date: null,
      priority: 4,
      created_by: "user",
      period_id: "per-3",
    });
    assert.equal(await page.locator(".action-form").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("panel 5 starts empty, uploads cost data and shows the earned-value figures", async () => {
    const { page, errors, sent } = await openApp();
    await page.getByRole("button", { name: "What Will It Cost?" }).click();
    assert.equal(await page.locator(".empty-message").textContent(), "Upload cost data to see earned value analysis");
    await shoot(page, "panel-5-empty");
    await page.getByRole("button", { name: "Upload cost data" }).click();
    await page.locator(".mp-value", { hasText: "$600K" }).waitFor();
    assert.deepEqual(await texts(page.locator(".metric-primary > div, .metric-supporting > div")), [
      "Variance at Completion", "+$600K", "+4.8% over budget",
      "Budget", "$12.5M", "APPROVED BUDGET",
      "Actual Cost", "$5.2M", "CUMULATIVE TO DATE",
      "Forecast", "$13.1M", "ESTIMATE AT COMPLETION",
      "CPI", "0.93", "STABLE",
    ]);
    assert.match(await page.locator(".mp-value").getAttribute("class"), /mp-value--critical/);
    const run = sent.find(({ request }) => request.engine_name === "earned_value").request;
    assert.equal(run.parameters, JSON.stringify({ cost_period_id: PROJECT_ID }));
    assert.equal(sent.filter(({ command }) => command === "get_lock_states").length, 2);
    assert.deepEqual(await texts(page.locator(".s-curve text.tag")), ["PV", "AC", "EV"]);
    assert.equal(await page.locator(".s-curve .ev-area").count(), 1);
    assert.equal((await texts(page.locator(".s-curve text.axis"))).slice(0, 6).join(" "), "$12.5M $10.0M $7.5M $5.0M $2.5M $0");
    await shoot(page, "panel-5-cost");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("panel 5 shows the upload's own failure texts", async () => {
    for (const [answers, text] of [
      [{ validate_cost_file: () => ({ is_valid: false }) }, "Cost file is not valid. Please check the format and try again."],
      [{ import_cost_data: () => ({ refused: { code: "COST_FILE_EMPTY", message: "The cost file is empty.", detail: null, request_id: "x" } }) }, "Cost upload failed."],
    ]) {
      const { page, errors } = await openApp({ answers });
      await page.getByRole("button", { name: "What Will It Cost?" }).click();
      await page.getByRole("button", { name: "Upload cost data" }).click();
      await page.locator(".empty-error").waitFor();
      assert.equal(await page.locator(".empty-error").textContent(), text);
      assert.equal(await page.locator(".upload-trigger").isEnabled(), true);
      assert.deepEqual(errors, []);
      await page.close();
    }
  });
});

describe("panels inside the browser host", { skip: (existsSync(hostBinary) ? false : `no host binary at ${hostBinary}`) || realExportsSkip() }, () => {
  const NEEDED = [
    "list_projects",
    "validate_xer",
    "import_project",
    "load_project",
    "get_lock_states",
    "run_engine",
    "list_actions",
    "create_action",
    "update_action_status",
  ];
  let host;

  before(async () => {
    host = await startHost();
    await assertCommandsAnswered(host, NEEDED);
    await host.close();
  });

  // Each test has a host and data folder of its own, so projects imported by one test (some
  // from the same export) never show in another's Recent Projects.
  function hostTest(name, body) {
    test(name, async (t) => {
      host = await startHost();
      try {
        await body(t);
      } finally {
        await host.close();
      }
    });
  }

  const invoke = (command, request) => invokeHost(host, command, request);

  const importExport = (name, text, existingProjectId = null) =>
    importToHost(host, name, Buffer.from(text, "latin1"), { existingProjectId });


  async function openProject(projectName) {
    const page = await browser.context.newPage();
    const errors = watchConsole(page);
    await page.goto(host.url);
    const row = page.locator(".project-row", { hasText: projectName });
    await row.waitFor();
    const opened = Date.now();
    await row.click();
    await page.locator(".app-frame").waitFor();
    return { page, errors, opened };
  }

  // Panel 1 has its figures once trending has answered (slippage is its last figure), or once
  // its headline tells why not.
  const panel1Loaded = (page, timeout = 60000) =>
    page.waitForFunction(() => {
      const headline = document.querySelector(".finding-headline")?.textContent ?? "";
      if (headline === "" || headline.endsWith("\u2026")) return false;
      if (!headline.startsWith("Critical path has") && headline !== "Schedule data loaded.") return true;
      const slippage = [...document.querySelectorAll(".metric-item")].find(
        (item) => item.querySelector(".metric-item-label")?.textContent === "Slippage / Period",
      );
      return slippage?.querySelector(".metric-item-value")?.textContent.trim() !== "\u2014";
    }, null, { timeout });

  // The panel with this element is shown and its headline no longer reads as loading.
  const settled = (page, selector) =>
    page.waitForFunction(
      (unique) => {
        const headline = document.querySelector(".zone-headline");
        return document.querySelector(unique) && headline && !headline.textContent.endsWith("\u2026");
      },
      selector,
      { timeout: 60000 },
    );

  const sampleText = (file) => readFileSync(path.join(xerDataDir(), file)).toString("latin1");

  hostTest("the action register adds, carries and refuses a change made elsewhere", async () => {
    const imported = await importExport("register.xer", sampleText("six-day-week-p6-8.2.xer"));
    const { page, errors } = await openProject(imported.project_name);
    await page.getByRole("button", { name: "What Should I Do?" }).click();
    await page.locator(".zone-headline", { hasText: "Action register loaded." }).waitFor();
    for (const text of ["Confirm the crane booking", "Re-baseline the fit-out"]) {
      await page.getByRole("button", { name: "+ Add action" }).click();
      await page.getByLabel("Action description").fill(text);
      await page.getByRole("button", { name: "Save" }).click();
      await page.locator(".evidence-table td.col-action", { hasText: text }).waitFor();
    }
    assert.equal(await page.locator(".zone-headline").textContent(), "2 new actions generated from this period's analysis.");
    await page.locator(".status-select").first().selectOption("Carried");
    await page.locator(".carried-table td.col-action", { hasText: "Confirm the crane booking" }).waitFor();
    assert.equal(await page.locator(".mp-value").textContent(), "1");

    // Another window closes the remaining action; this page still shows it open.
    const { active } = await invoke("list_actions", { project_id: imported.project_id });
    await invoke("update_action_status", { action_id: active[0].id, new_status: "Closed", period_id: null, change_reason: null });
    const select = page.locator(".evidence-table .status-select");
    await select.selectOption("Carried");
    await page.locator(".status-error").waitFor();
    assert.equal(await select.inputValue(), "Open");
    assert.equal(await page.locator(".evidence-table tbody tr").count(), 1);
    await shoot(page, "host-panel-4-refused");
    // Until the host runs engines, panel 1 (shown first on opening) logs its failed run.
    const engineless = (text) => missing.includes("run_engine") && text.startsWith("[Panel1] Engine call failed");
    assert.deepEqual(errors.filter((text) => !engineless(text)), []);
    await page.close();
  });

  hostTest("a panel shown again, or after another, asks for no stored run twice", async () => {
    const imported = await importExport("revisit.xer", sampleText("six-day-week-p6-8.2.xer"));
    const { page } = await openProject(imported.project_name);
    const asked = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/run_engine")) asked.push(request.postDataJSON().request.engine_name);
    });
    const count = (engine) => asked.filter((name) => name === engine).length;
    await panel1Loaded(page);
    const afterPanel1 = count("critical_path");
    await page.getByRole("button", { name: "What Is Driving That Date?" }).click();
    await settled(page, ".driver-table");
    await page.getByRole("button", { name: "When Will I Finish?" }).click();
    await panel1Loaded(page);
    await page.locator("svg.phase-chart:not(.placeholder)").waitFor();
    assert.equal(count("critical_path"), afterPanel1, asked.join(", "));
    assert.ok(count("chunking") <= 1, asked.join(", "));
    await page.close();
  });

  hostTest("every panel shows its figures and charts for real exports", async () => {
    for (const file of ["six-day-week-p6-8.2.xer", "two-projects-p6-23.12.xer"]) {
      const imported = await importExport(file, sampleText(file));
      const { page, errors } = await openProject(imported.project_name);
      await panel1Loaded(page);
      const headline = await page.locator(".finding-headline").textContent();
      assert.match(headline, /^(Critical path has \d+ activities\. Near-critical: \d+\.|Schedule data loaded\.)$/, file);
      const figures = await figureTexts(page);
      assert.match(figures[0][1], /^[A-Z][a-z]{2}'\d\d$/, file);
      // Time to LD may rightly stay unknown: one period with a baseline and no LD date.
      assert.ok(figures.slice(1, 6).every(([, value]) => value !== "\u2014"), `${file}: ${JSON.stringify(figures)}`);
      await page.locator("svg.phase-chart").waitFor();
      assert.deepEqual(await unreadable(page), [], file);
      await shoot(page, `host-panel-1-${file}`);

      await page.getByRole("button", { name: "What Is Driving That Date?" }).click();
      await settled(page, ".driver-callout");
      assert.match(await page.locator(".zone-headline").textContent(), /^Critical path (float: -?\d+ working days\. Near-critical: \d+\.|has zero float\. Near-critical activities: \d+\.)$/);
      assert.ok((await page.locator(".driver-table tbody tr").count()) > 0, file);
      await page.locator(".float-chart").waitFor();
      assert.deepEqual(await unreadable(page), [], file);
      await shoot(page, `host-panel-2-${file}`);

      await page.getByRole("button", { name: "What Could Go Wrong?" }).click();
      await settled(page, ".sparklines-row");
      const risks = await page.locator(".zone-headline").textContent();
      if (risks !== "No risks identified in the current schedule.") {
        await page.locator(".sparkline-card .sparkline-label").first().waitFor({ timeout: 60000 });
        assert.ok((await page.locator(".evidence-table tbody tr").count()) > 0);
      }
      assert.deepEqual(await unreadable(page), [], file);
      await shoot(page, `host-panel-3-${file}`);

      await page.getByRole("button", { name: "What Should I Do?" }).click();
      await page.locator(".zone-headline", { hasText: "Action register loaded." }).waitFor();
      await page.getByRole("button", { name: "+ Add action" }).click();
      await page.getByLabel("Action description").fill("Review the critical path with the planner");
      await page.getByRole("button", { name: "Save" }).click();
      await page.locator(".zone-headline", { hasText: "1 new action generated from this period's analysis." }).waitFor();
      await page.locator(".status-select").selectOption("Carried");
      await page.locator(".zone-headline", { hasText: "1 action is overdue from previous periods." }).waitFor();
      await shoot(page, `host-panel-4-${file}`);

      await page.getByRole("button", { name: "What Will It Cost?" }).click();
      assert.equal(await page.locator(".empty-message").textContent(), "Upload cost data to see earned value analysis");
      assert.deepEqual(errors, [], file);
      await page.close();
    }
  });

  hostTest("a project with two periods and a baseline shows its movement, readable at both window sizes", async () => {
    const base = withBaseline(sampleText("six-day-week-p6-8.2.xer"));
    const first = await importExport("tower-period-1.xer", base);
    // The next update: two months on, every activity started ten days late.
    await importExport("tower-period-2.xer", withProgress(base, 60, 10), first.project_id);
    const loaded = await invoke("load_project", { project_id: first.project_id });
    assert.equal(loaded.periods.length, 2);
    assert.ok(loaded.baseline_id, "the generated export carries a baseline");
    const { page, errors } = await openProject(first.project_name);
    for (const [width, height] of [[1280, 720], [1440, 900]]) {
      await page.setViewportSize({ width, height });
      await page.getByRole("button", { name: "When Will I Finish?" }).click();
      await panel1Loaded(page);
      const figures = Object.fromEntries((await figureTexts(page)).map(([label, value]) => [label, value]));
      assert.notEqual(figures["BL Date Var."], "No baseline");
      assert.notEqual(figures["Slippage / Period"], "1 period");
      assert.equal(await page.locator(".date-trend circle").count(), 1);
      await page.locator(".phase-row").first().waitFor({ timeout: 60000 });
      assert.deepEqual(await unreadable(page), [], `panel 1 at ${width}`);
      await shoot(page, `host-panel-1-two-periods-${width}`);

      await page.getByRole("button", { name: "What Is Driving That Date?" }).click();
      await settled(page, ".driver-callout");
      await page.locator(".dc-status", { hasText: /period/ }).waitFor({ timeout: 60000 });
      assert.equal(await page.locator(".float-chart circle").count(), 2);
      assert.deepEqual(await unreadable(page), [], `panel 2 at ${width}`);
      await shoot(page, `host-panel-2-two-periods-${width}`);

      await page.getByRole("button", { name: "What Could Go Wrong?" }).click();
      await settled(page, ".sparklines-row");
      await page.locator(".sparkline-periods").first().waitFor({ timeout: 60000 });
      assert.equal(await page.locator(".sparkline-periods").first().textContent(), "Aug \u00B7 Oct");
      // The second import scores its top risks as the first did: each line is flat, found in
      // both periods by task code although the import gave every activity a new id.
      const heights = await page.locator(".risk-sparkline").evaluateAll((charts) =>
        charts.map((chart) => [...chart.querySelectorAll("circle")].map((dot) => dot.getAttribute("cy"))),
      );
      assert.ok(heights.length > 0);
      assert.deepEqual(heights, heights.map(() => ["46", "46"]));
      await page.locator(".narrative-bullet", { hasText: /completion date moves|Review mitigation|stable this period/ }).first().waitFor({ timeout: 60000 });
      assert.deepEqual(await unreadable(page), [], `panel 3 at ${width}`);
      await shoot(page, `host-panel-3-two-periods-${width}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  hostTest("opening a project of 100,000 activities shows panel 1 (time printed)", async () => {
    const imported = await importExport("synthetic-100k.xer", syntheticXer(sampleText("six-day-week-p6-8.2.xer"), 100000));
    assert.equal(imported.activity_count, 100000);
    const { page, opened } = await openProject(imported.project_name);
    await panel1Loaded(page, 600000);
    console.log(`# panel 1 of a 100,000-activity project shown ${Date.now() - opened} ms after opening it`);
    await page.close();
  });
});
