import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("./bridge.js", () => ({
  classifyMessage: vi.fn(),
  getChatHistory: vi.fn(),
  runEngine: vi.fn(),
  saveChatMessage: vi.fn(),
}));

const bridge = await import("./bridge.js");
const { ChatConversation } = await import("./chat.svelte.js");
const { chatScenario, matchTaskCode, messageTime, progressLine, whatIfAnswer } = await import(
  "./chatText.js"
);

describe("what-if texts", () => {
  test.each([
    [12.5, 'If "A100" slips 5 days, the projected completion date moves 13 days later (2026-06-01T17:00:00).'],
    [-12.5, 'If "A100" slips 5 days, the projected completion date moves 12 days earlier (2026-06-01T17:00:00).'],
    [0, 'If "A100" slips 5 days, the projected completion date moves 0 days earlier (2026-06-01T17:00:00).'],
  ])("a delta of %d days", (delta, expected) => {
    const summary = { completion_date_delta_days: delta, modified_completion_date: "2026-06-01T17:00:00" };
    expect(whatIfAnswer(summary, "A100", 5)).toBe(expected);
  });

  test("a missing delta or date", () => {
    expect(whatIfAnswer(undefined, "a", 1)).toBe(
      "What-if completed but no completion date impact was calculated.",
    );
    expect(whatIfAnswer({ completion_date_delta_days: 2.25 }, "a", 2.5)).toBe(
      'If "a" slips 2.5 days, the projected completion date moves 2 days later (unknown).',
    );
  });

  test("the scenario and progress line of a negative delay", () => {
    expect(progressLine("b200", -2)).toBe('Running what-if: "b200" +-2 days\u2026');
    expect(chatScenario("B200", -2, "per-1", 77)).toEqual({
      name: "Chat what-if: B200",
      description: null,
      base_period_id: "per-1",
      modifications: [
        {
          id: "chat-77",
          modification_type: { AdjustDuration: { delta_hours: -16 } },
          target: { ByTaskCode: { task_code: "B200" } },
          description: "B200 slips -2 days",
        },
      ],
      scenario_type: "Single",
    });
  });

  test.each([
    ["a100", ["A100", "B200"], "A100"],
    ["a100", ["a100", "A100"], "a100"],
    ["ab1", ["Ab1", "aB1"], "ab1"],
    ["a100", ["A1000"], "a100"],
    ["a100", ["A100", "A100"], "A100"],
  ])("hint %j among %j runs %j", (hint, codes, expected) => {
    expect(matchTaskCode(hint, codes)).toBe(expected);
  });
});

const NOW = Date.UTC(2026, 2, 31, 9, 5);
const project = { id: "p1", latestPeriodId: "per-1" };

const whatIfReply = (hint, days) => ({
  classification: "command",
  action: "what_if",
  params: { activity_hint: hint, delay_days: days },
});

const savedContents = () => bridge.saveChatMessage.mock.calls.map((call) => call.slice(2));

describe("a conversation", () => {
  let chat;
  beforeEach(() => {
    vi.spyOn(Date, "now").mockReturnValue(NOW);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.saveChatMessage.mockResolvedValue({ message_id: "m", message_sequence: 1 });
    bridge.runEngine.mockImplementation(async (_, __, engine) =>
      engine === "critical_path"
        ? { result: { cpm_output: { scheduled_activities: [{ task_code: "A100" }, { task_code: "B200" }] } } }
        : {
            result: {
              delta: {
                summary: { completion_date_delta_days: 5, modified_completion_date: "2026-06-08T17:00:00" },
              },
            },
          },
    );
    chat = new ChatConversation();
  });
  afterEach(() => {
    vi.resetAllMocks();
    vi.restoreAllMocks();
  });

  test("loads a panel's history with local times and keeps the list when that fails", async () => {
    bridge.getChatHistory.mockResolvedValueOnce({
      messages: [{ id: "u1", role: "user", content: "hi", created_at: "2026-03-31T09:05:00+00:00" }],
    });
    await chat.load("p1", 3);
    expect(bridge.getChatHistory).toHaveBeenCalledWith("p1", 3);
    expect(chat.messages).toEqual([
      { id: "u1", role: "user", content: "hi", timestamp: messageTime(NOW) },
    ]);
    bridge.getChatHistory.mockRejectedValueOnce({ code: "DATABASE_ERROR" });
    await chat.load("p1", 3);
    expect(chat.messages).toHaveLength(1);
    expect(console.warn.mock.calls[0][0]).toBe("[AppShell] Could not load chat history:");
  });

  test("a question is stored with its classification and gets no answer", async () => {
    bridge.classifyMessage.mockResolvedValue({ classification: "question", action: null, params: null });
    await chat.send("why?", project, 2);
    expect(bridge.classifyMessage).toHaveBeenCalledWith("why?", 2);
    expect(bridge.saveChatMessage.mock.calls).toEqual([["p1", 2, "user", "why?", "question"]]);
    expect(chat.messages.map((m) => [m.id, m.role])).toEqual([[`user-${NOW}`, "user"]]);
  });

  test("another command is acknowledged and the acknowledgement stored", async () => {
    bridge.classifyMessage.mockResolvedValue({ classification: "command", action: "export_pptx", params: null });
    await chat.send("export the deck", project, 1);
    expect(chat.messages.at(-1)).toMatchObject({ role: "assistant", content: "Running: export_pptx" });
    expect(savedContents().at(-1)).toEqual(["assistant", "Running: export_pptx", null]);
  });

  test("without a project a what-if is only acknowledged and nothing is stored", async () => {
    bridge.classifyMessage.mockResolvedValue(whatIfReply("a100", 5));
    await chat.send("what if a100 slips 5 days", null, 1);
    expect(chat.messages.at(-1).content).toBe("Running: what_if");
    expect(bridge.saveChatMessage).not.toHaveBeenCalled();
    expect(bridge.runEngine).not.toHaveBeenCalled();
  });

  test("a what-if runs on the stored task code and stores its answer, not its progress", async () => {
    bridge.classifyMessage.mockResolvedValue(whatIfReply("a100", 5));
    await chat.send("What if A100 slips 5 days", project, 3);
    const whatIf = bridge.runEngine.mock.calls.find((call) => call[2] === "what_if");
    expect(whatIf.slice(0, 2)).toEqual(["p1", "per-1"]);
    const [modification] = whatIf[3].scenario.modifications;
    expect(modification.target).toEqual({ ByTaskCode: { task_code: "A100" } });
    expect(modification.modification_type).toEqual({ AdjustDuration: { delta_hours: 40 } });
    const answer = 'If "A100" slips 5 days, the projected completion date moves 5 days later (2026-06-08T17:00:00).';
    expect(chat.messages.map((m) => m.content)).toEqual([
      "What if A100 slips 5 days",
      'Running what-if: "A100" +5 days\u2026',
      answer,
    ]);
    const ids = chat.messages.map((m) => m.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids.slice(1)).toEqual([`assistant-${NOW}`, `assistant-${NOW + 1}`]);
    expect(savedContents()).toEqual([
      ["user", "What if A100 slips 5 days", "command"],
      ["assistant", answer, null],
    ]);
  });

  test("the period's task codes are read once", async () => {
    bridge.classifyMessage.mockResolvedValue(whatIfReply("b200", 1));
    await chat.send("what if b200 slips 1 days", project, 1);
    await chat.send("what if b200 slips 1 days", project, 1);
    const engines = bridge.runEngine.mock.calls.map((call) => call[2]);
    expect(engines).toEqual(["critical_path", "what_if", "what_if"]);
  });

  test("a failed run answers that the activity may not exist, and stores that", async () => {
    bridge.classifyMessage.mockResolvedValue(whatIfReply("zz9", 2));
    bridge.runEngine.mockImplementation(async (_, __, engine) => {
      if (engine === "what_if") throw { code: "DATABASE_ERROR", detail: "What-if engine error: ..." };
      throw { code: "ENGINE_PERIOD_NOT_FOUND" };
    });
    await chat.send("what if zz9 slips 2 days", project, 1);
    const failure = 'Could not run what-if scenario. The activity "zz9" may not exist in the schedule.';
    expect(chat.messages.at(-1)).toMatchObject({ id: `assistant-${NOW + 2}`, content: failure });
    expect(savedContents().at(-1)).toEqual(["assistant", failure, null]);
    const scenario = bridge.runEngine.mock.calls.find((call) => call[2] === "what_if")[3].scenario;
    expect(scenario.modifications[0].target.ByTaskCode.task_code).toBe("zz9");
  });

  test("a run the engine refuses answers with the engine's reasons", async () => {
    bridge.classifyMessage.mockResolvedValue(whatIfReply("a100", 2));
    bridge.runEngine.mockImplementation(async (_, __, engine) => {
      if (engine === "critical_path") return { result: { cpm_output: { scheduled_activities: [{ task_code: "A100" }] } } };
      throw {
        code: "DATABASE_ERROR",
        message: "A database error occurred.",
        detail:
          'What-if engine error: ValidationFailed([ValidationError { code: "WHATIF_COMPLETED_ACTIVITY", message: "Cannot modify duration of completed activity \'Pour \\"B\\" slab\' (A100).", modification_id: Some("m"), context: {} }])',
      };
    });
    await chat.send("what if a100 slips 2 days", project, 1);
    const answer = "Could not run what-if scenario. Cannot modify duration of completed activity 'Pour \"B\" slab' (A100).";
    expect(chat.messages.map((m) => m.content).slice(1)).toEqual(['Running what-if: "A100" +2 days\u2026', answer]);
    expect(savedContents().at(-1)).toEqual(["assistant", answer, null]);
  });

  test("an answer that cannot be stored stays, with a note, and no contradicting answer", async () => {
    bridge.classifyMessage.mockResolvedValue(whatIfReply("a100", 5));
    bridge.saveChatMessage
      .mockResolvedValueOnce({ message_id: "m", message_sequence: 1 })
      .mockRejectedValueOnce({ code: "CHAT_SAVE_FAILED" });
    await chat.send("what if a100 slips 5 days", project, 1);
    const contents = chat.messages.map((m) => m.content);
    expect(contents.at(-2)).toMatch(/^If "A100" slips 5 days, the projected completion date moves 5 days later/);
    expect(contents.at(-1)).toBe("This answer could not be saved to the chat history.");
    expect(contents.some((text) => text.startsWith("Could not run what-if"))).toBe(false);
  });

  test.each([
    ["classification", () => bridge.classifyMessage.mockRejectedValue("refused")],
    [
      "the save of the user's message",
      () => {
        bridge.classifyMessage.mockResolvedValue(whatIfReply("a100", 5));
        bridge.saveChatMessage.mockRejectedValue({ code: "CHAT_SAVE_FAILED" });
      },
    ],
  ])("a failed %s leaves the message unanswered", async (_, arrange) => {
    arrange();
    await chat.send("what if a100 slips 5 days", project, 1);
    expect(chat.messages.map((m) => m.role)).toEqual(["user"]);
    expect(bridge.runEngine).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith("[AppShell] Chat IPC error:", expect.anything());
  });

  test("two messages within one millisecond keep distinct ids", async () => {
    bridge.classifyMessage.mockResolvedValue({ classification: "unknown", action: null, params: null });
    await Promise.all([chat.send("one", project, 1), chat.send("two", project, 1)]);
    expect(new Set(chat.messages.map((m) => m.id)).size).toBe(2);
  });
});
