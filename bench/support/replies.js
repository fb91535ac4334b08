// Normalising replies and stored rows so that two runs of the same build give the same text,
// and laying JSON out one value per line so that a difference shows as a few lines of diff.
//
// Only what legitimately differs from run to run is replaced: UUIDs (made fresh by every
// import and run) become ordinals in order of first appearance, request ids one fixed text,
// the system's own time stamps "<time>", and millisecond counts "<ms>". Everything else,
// numbers included, is kept token for token: the JSON is never parsed into values, so "8.0"
// and "8" stay different.

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;
const REQUEST_ID = /("request_id":")(?:req_)?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"/g;
// Time stamps the system writes: RFC 3339 with an offset (XER dates have none).
const TIMESTAMP = /\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:\d\d)/g;
// A member named *_at holds a time stamp in whatever form (SQLite's datetime('now') too).
const AT_MEMBER = /("\w+_at":")\d{4}-\d\d-\d\d[T ][^"]*"/g;
// A list of ids only is a set: its order follows the random ids.
const ID_LIST = /\[(?:"<[\w-]+-\d+>",)*"<[\w-]+-\d+>"\]/g;
const MS_MEMBER = /("\w+_ms":)-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g;

const ordinalOf = (placeholder) => placeholder.match(/^"<([\w-]+)-(\d+)>"$/);
function byOrdinal(a, b) {
  const [, kindA, numberA] = ordinalOf(a);
  const [, kindB, numberB] = ordinalOf(b);
  return kindA < kindB ? -1 : kindA > kindB ? 1 : Number(numberA) - Number(numberB);
}

// One map of UUIDs to ordinals per database: the same id gets the same placeholder in every
// reply and row of that run.
export class Normaliser {
  #ordinals = new Map();
  #literals;

  // `literals`: [text, placeholder] pairs replaced first (temporary folder paths).
  constructor(literals = []) {
    this.#literals = literals.filter(([text]) => text);
  }

  text(raw) {
    return this.#stable(raw)
      .replace(UUID, (id) => this.#ordinal(id))
      .replace(ID_LIST, (list) => `[${list.slice(1, -1).split(",").sort(byOrdinal).join(",")}]`);
  }

  // Gives `id` the placeholder `name` unless it has one already.
  name(id, name) {
    if (!this.#ordinals.has(id)) this.#ordinals.set(id, name);
  }

  // The text with ids this run has not met yet masked and nothing recorded: a sort key that
  // does not depend on the random ids themselves.
  sortKey(raw) {
    return this.#stable(raw).replace(UUID, (id) => this.#ordinals.get(id) ?? "<uuid>");
  }

  // A column value (SQLite text, null for NULL) by its column name: `*_at` columns are time
  // stamps, `*_ms` columns millisecond counts. `key` gives the sort key form.
  column(name, value, key = false) {
    if (value === null) return "NULL";
    if (name.endsWith("_at") && /^\d{4}-\d\d-\d\d[T ]/.test(value)) return "<time>";
    if (name.endsWith("_ms") && /^-?\d+$/.test(value)) return "<ms>";
    return key ? this.sortKey(value) : this.text(value);
  }

  // Everything but the ordinals, which depend on the order texts are met in.
  #stable(raw) {
    let out = raw;
    for (const [text, placeholder] of this.#literals) out = out.split(text).join(placeholder);
    return out
      .replace(REQUEST_ID, '$1<request-id>"')
      .replace(AT_MEMBER, '$1<time>"')
      .replace(TIMESTAMP, "<time>")
      .replace(MS_MEMBER, '$1"<ms>"');
  }

  #ordinal(id) {
    let name = this.#ordinals.get(id);
    if (!name) {
      name = `<uuid-${this.#ordinals.size + 1}>`;
      this.#ordinals.set(id, name);
    }
    return name;
  }
}

// JSON text laid out one value per line, two blanks per level, every token unchanged. Text
// that is not compact JSON (blanks between tokens) gets a first line saying so, since the
// layout would otherwise hide that difference.
export function layOut(json) {
  const out = [];
  let depth = 0;
  let spaced = false;
  const newline = () => out.push("\n", "  ".repeat(depth));
  for (let i = 0; i < json.length; i += 1) {
    const c = json[i];
    if (c === '"') {
      let end = i + 1;
      while (json[end] !== '"') end += json[end] === "\\" ? 2 : 1;
      out.push(json.slice(i, end + 1));
      i = end;
    } else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      if (json[i + 1] === close) {
        out.push(c, close);
        i += 1;
      } else {
        out.push(c);
        depth += 1;
        newline();
      }
    } else if (c === "}" || c === "]") {
      depth -= 1;
      newline();
      out.push(c);
    } else if (c === ",") {
      out.push(c);
      newline();
    } else if (c === ":") {
      out.push(": ");
    } else if (c === " " || c === "\n" || c === "\r" || c === "\t") {
      spaced = true;
    } else {
      out.push(c);
    }
  }
  return (spaced ? "# not compact: blanks between tokens\n" : "") + out.join("");
}

// `layOut` for text that is a JSON object or array, the text itself otherwise.
export function layOutIfJson(text) {
  if (!/^[[{]/.test(text)) return text;
  try {
    JSON.parse(text);
  } catch {
    return text;
  }
  return layOut(text);
}
