// Shared helpers of the end-to-end tests: where the build is, fresh data folders, processes
// that are always ended, and reading the application's database.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const buildDir = resolve(process.env.LARKSPAN_BUILD_DIR ?? join(repo, "build", "ci"));
export const bin = {
  app: join(buildDir, "src", "larkspan"),
  probe: join(buildDir, "tests", "e2e", "larkspan_window_probe"),
  snapshot: join(buildDir, "tests", "e2e", "larkspan_x11_snapshot"),
  sqlQuery: join(buildDir, "tests", "e2e", "larkspan_sql_query"),
  shellProbe: join(buildDir, "tests", "e2e", "larkspan_shell_probe"),
  host: join(buildDir, "tests", "host", "larkspan_test_host"),
  uiDist: join(buildDir, "ui-dist"),
};
export const TITLE = "Larkspan - AI Powered SEO Automation";

export function freshDir(prefix = "larkspan-e2e-") {
  return mkdtempSync(join(tmpdir(), prefix));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const started = new Set();
process.on("exit", () => {
  for (const child of started) if (child.exitCode === null) child.kill("SIGKILL");
});

// Starts a program; `done` resolves with {code, signal, stdout, stderr} when it ends.
export function start(file, { env = {}, args = [] } = {}) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  started.add(child);
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (out.stdout += d));
  child.stderr.on("data", (d) => (out.stderr += d));
  child.done = new Promise((resolveDone) =>
    child.on("exit", (code, signal) => {
      started.delete(child);
      resolveDone({ code, signal, ...out });
    }),
  );
  child.output = out;
  return child;
}

export async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  return child.done;
}

export async function waitFor(what, probe, timeoutMs = 30000, everyMs = 200) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// One query on a database file: the first column of each row, as text.
export function sql(file, query) {
  if (!existsSync(file)) return null;
  const out = execFileSync(bin.sqlQuery, [file, query], { stdio: ["ignore", "pipe", "pipe"] }).toString();
  return out.split("\n").filter((line, i, all) => i < all.length - 1).map((line) => line.replace(/\\n/g, "\n"));
}

export function windows() {
  try {
    return execFileSync(bin.snapshot, [], { stdio: ["ignore", "pipe", "ignore"] })
      .toString()
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

export function hasDisplay() {
  return Boolean(process.env.DISPLAY) && existsSync(bin.snapshot);
}
