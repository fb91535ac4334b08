// The parsed replies of the engine runs that the native side answers from a stored run while
// the request is unchanged: runs that read only their period (and the baseline their
// parameters name), whose rows an import writes once and never changes. Moving between
// panels, the chat's read of the critical path and a second visit then parse nothing again.
// The replies are kept least recently used first out, within a bound on the bytes they came
// in; identical requests in flight share one reply. Replies are shared, never copied: readers
// treat them as read-only.

import engineRunInputs from "../../../src/services/engine_run_inputs.json";

// What each engine's run reads is declared once, beside the native engine table; a run that
// reads rows which change ("changing") runs again on every request, so its reply is never kept.
export const KEPT_ENGINES = new Set(
  Object.keys(engineRunInputs).filter((engine) => engineRunInputs[engine] !== "changing"),
);

export const KEPT_BYTES = 256 * 1024 * 1024;

export const runKey = (projectId, periodId, engineName, parametersText) =>
  JSON.stringify([projectId, periodId, engineName, parametersText]);

export class RunCache {
  #limit;
  #entries = new Map();
  #inFlight = new Map();
  #bytes = 0;
  // Bumped by clear(), so a reply that arrives after it is not kept.
  #generation = 0;

  constructor(limit = KEPT_BYTES) {
    this.#limit = limit;
  }

  get bytes() {
    return this.#bytes;
  }

  has(key) {
    return this.#entries.has(key);
  }

  // The reply for `key`: the kept one, the one already asked for, or what `fetch()` answers,
  // as `{ value, bytes }`. A failure is never kept, so the next call asks again.
  async get(key, fetch) {
    const kept = this.#entries.get(key);
    if (kept) {
      this.#entries.delete(key);
      this.#entries.set(key, kept);
      return kept.value;
    }
    const pending = this.#inFlight.get(key);
    if (pending) return pending;
    const generation = this.#generation;
    const asked = fetch().then(
      ({ value, bytes }) => {
        if (this.#inFlight.get(key) === asked) this.#inFlight.delete(key);
        if (generation === this.#generation) this.#keep(key, value, bytes);
        return value;
      },
      (error) => {
        if (this.#inFlight.get(key) === asked) this.#inFlight.delete(key);
        throw error;
      },
    );
    this.#inFlight.set(key, asked);
    return asked;
  }

  clear() {
    this.#entries.clear();
    this.#inFlight.clear();
    this.#bytes = 0;
    this.#generation += 1;
  }

  #keep(key, value, bytes) {
    if (bytes > this.#limit) return;
    this.#entries.set(key, { value, bytes });
    this.#bytes += bytes;
    for (const [oldest, entry] of this.#entries) {
      if (this.#bytes <= this.#limit) break;
      this.#entries.delete(oldest);
      this.#bytes -= entry.bytes;
    }
  }
}
