// A reporter for Node's test runner that names the test a file was running when the runner
// stopped the file for overrunning its time limit: the runner itself names only the file.

function isFile(data) {
  return data.name === data.file;
}

export default async function* hangReporter(source) {
  // For each file, the names of the tests started and not yet finished, outermost first.
  const running = new Map();
  for await (const { type, data } of source) {
    if (!data?.file) continue;
    const stack = running.get(data.file) ?? [];
    running.set(data.file, stack);
    if (type === "test:dequeue" && !isFile(data)) {
      stack.length = data.nesting;
      stack.push(data.name);
    } else if (type === "test:complete" && !isFile(data) && stack[data.nesting] === data.name) {
      stack.length = data.nesting;
    } else if (type === "test:fail" && isFile(data) && data.details?.error?.failureType === "testTimeoutFailure") {
      const inside = stack.length ? stack.join(" > ") : "(no test had started)";
      yield `e2e: ${data.file} overran its time limit while running: ${inside}\n`;
    }
  }
}
