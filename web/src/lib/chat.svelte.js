// The chat's conversation, owned by the application shell: one message list shown for the
// active panel, the history load, and the handling of a sent message. Sends are not
// serialised; each reply is saved under the project and panel current when its message was
// sent, and appended to whatever list is shown when it arrives.

import { classifyMessage, getChatHistory, runEngine, saveChatMessage } from "./bridge.js";
import {
  SAVE_FAILED_NOTE,
  chatScenario,
  engineReasons,
  failureAnswer,
  freshId,
  matchTaskCode,
  messageTime,
  progressLine,
  runningLine,
  whatIfAnswer,
} from "./chatText.js";

export class ChatConversation {
  messages = $state([]);

  // Task codes per period: a period is stored once and never changes.
  #taskCodes = new Map();

  #append(prefix, ms, role, content) {
    const id = freshId(this.messages, prefix, ms);
    this.messages.push({ id, role, content, timestamp: messageTime(ms) });
  }

  async load(projectId, panel) {
    try {
      const reply = await getChatHistory(projectId, panel);
      this.messages = reply.messages.map((row) => ({
        id: row.id,
        role: row.role,
        content: row.content,
        timestamp: messageTime(row.created_at),
      }));
    } catch (error) {
      console.warn("[AppShell] Could not load chat history:", error);
    }
  }

  async send(text, project, panel) {
    this.#append("user-", Date.now(), "user", text);
    try {
      const reply = await classifyMessage(text, panel);
      if (project) await saveChatMessage(project.id, panel, "user", text, reply.classification);
      if (reply.action === "what_if" && reply.params && project) {
        await this.#runWhatIf(project, panel, reply.params);
      } else if (reply.action) {
        const content = runningLine(reply.action);
        this.#append("assistant-", Date.now(), "assistant", content);
        if (project) await saveChatMessage(project.id, panel, "assistant", content, null);
      }
    } catch (error) {
      console.warn("[AppShell] Chat IPC error:", error);
    }
  }

  // The stored code that the hint names. Without a readable list of the period's activities
  // the hint is sent unchanged, and the run answers whether it exists.
  async #resolveTaskCode(projectId, periodId, hint) {
    if (hint === "") return hint;
    try {
      let codes = this.#taskCodes.get(periodId);
      if (!codes) {
        const reply = await runEngine(projectId, periodId, "critical_path", null);
        codes = (reply.result?.cpm_output?.scheduled_activities ?? []).map((row) => row.task_code);
        if (codes.length > 0) this.#taskCodes.set(periodId, codes);
      }
      return matchTaskCode(hint, codes);
    } catch (error) {
      console.warn("[AppShell] Chat IPC error:", error);
      return hint;
    }
  }

  // The code is resolved before the progress line, so the line and the answer name the
  // activity the same way.
  async #runWhatIf(project, panel, params) {
    const hint = params.activity_hint ?? "";
    const days = params.delay_days ?? 0;
    const periodId = project.latestPeriodId ?? "latest";
    const taskCode = await this.#resolveTaskCode(project.id, periodId, hint);
    this.#append("assistant-", Date.now(), "assistant", progressLine(taskCode, days));
    let answer;
    try {
      const scenario = chatScenario(taskCode, days, periodId, Date.now());
      const reply = await runEngine(project.id, periodId, "what_if", { scenario });
      answer = whatIfAnswer(reply.result?.delta?.summary, taskCode, days);
    } catch (error) {
      console.warn("[AppShell] Chat IPC error:", error);
      const content = failureAnswer(taskCode, engineReasons(error));
      this.#append("assistant-", Date.now() + 2, "assistant", content);
      await saveChatMessage(project.id, panel, "assistant", content, null);
      return;
    }
    this.#append("assistant-", Date.now() + 1, "assistant", answer);
    try {
      await saveChatMessage(project.id, panel, "assistant", answer, null);
    } catch (error) {
      // The run did succeed: its answer stands, with a note that it is not kept.
      console.warn("[AppShell] Chat IPC error:", error);
      this.#append("assistant-", Date.now() + 2, "assistant", SAVE_FAILED_NOTE);
    }
  }
}
