// Warm start: from `scripts/run` to the window mapped on the display and to its first painted
// view, against its peer in the same run, the application binary started directly while the web
// service already answers (what the window itself costs). Each start gets fresh data folders
// and free ports for both services, so a service someone else runs on the default ports is not
// used; the renderer service is started by scripts/run as always and never waited for.
//
// Needs a machine where scripts/run has run once (build/dev built, setup's stamp written) and an
// X display of its own (the window is found by its title, the view by the interface's colours):
//   xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" node bench/startup/warm_start.mjs [runs]
// LARKSPAN_BUILD_DIR names the build whose larkspan_x11_snapshot tool is used (default build/ci).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const buildDir = resolve(process.env.LARKSPAN_BUILD_DIR ?? join(repo, "build", "ci"));
const snapshot = join(buildDir, "tests", "e2e", "larkspan_x11_snapshot");
const app = join(repo, "build", "dev", "src", "larkspan");
const webBinary = join(repo, "build", "dev", "services", "web", "larkspan-web");
const TITLE = "Larkspan - AI Powered SEO Automation";
const runs = Number(process.argv[2] ?? 5);
// Far left, half way down: the sign-in screen's page colour or the workspace's sidebar, never
// the view's blank white or the window's own background.
const PROBE = [20, 500];
const PAINTED = [
  [0x06, 0x10, 0x0c],
  [0x08, 0x12, 0x0e],
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function need(path, what) {
  if (!existsSync(path)) {
    console.error(`warm_start: ${what} is missing (${path})`);
    process.exit(2);
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

function mapped() {
  try {
    const lines = execFileSync(snapshot, [], { stdio: ["ignore", "pipe", "ignore"] }).toString().split("\n");
    return lines.filter(Boolean).some((line) => JSON.parse(line).title === TITLE);
  } catch {
    return false;
  }
}

function painted() {
  try {
    const out = execFileSync(snapshot, ["--pixel", TITLE, String(PROBE[0]), String(PROBE[1])], { stdio: ["ignore", "pipe", "ignore"] });
    const [r, g, b] = out.toString().trim().split(/\s+/).map(Number);
    return PAINTED.some(([pr, pg, pb]) => Math.abs(r - pr) <= 3 && Math.abs(g - pg) <= 3 && Math.abs(b - pb) <= 3);
  } catch {
    return false;
  }
}

async function answers(url) {
  try {
    return (await fetch(url, { signal: AbortSignal.timeout(2000) })).ok;
  } catch {
    return false;
  }
}

// Starts `file` in a process group of its own; answers the two instants after the start (ms),
// then ends the group.
async function timeStart(file, args, env) {
  const started = performance.now();
  const child = spawn(file, args, { cwd: repo, env: { ...process.env, ...env }, stdio: "ignore", detached: true });
  const ended = new Promise((r) => child.on("exit", r));
  let toMapped = null;
  let toPainted = null;
  const deadline = started + 60_000;
  while (performance.now() < deadline && toPainted === null && child.exitCode === null) {
    if (toMapped === null && mapped()) toMapped = performance.now() - started;
    if (toMapped !== null && painted()) toPainted = performance.now() - started;
    await sleep(5);
  }
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // Already gone.
  }
  const killer = setTimeout(() => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // Gone.
    }
  }, 10_000);
  await ended;
  clearTimeout(killer);
  while (mapped()) await sleep(20);
  if (toPainted === null) throw new Error(`${file}: no painted view within 60 s`);
  return { toMapped, toPainted };
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted[sorted.length - 1] };
}

need(snapshot, "larkspan_x11_snapshot (build the ci preset's tests)");
need(app, "build/dev (run scripts/run once)");
need(webBinary, "the web service of build/dev (run scripts/run once)");
need(join(repo, ".tools", "setup.stamp"), "setup's stamp (run scripts/setup once)");
if (!process.env.DISPLAY) {
  console.error("warm_start: no X display; run under xvfb-run");
  process.exit(2);
}
if (mapped()) {
  console.error("warm_start: the display already shows a Larkspan window; use a display of its own");
  process.exit(2);
}

const loadBefore = loadavg();
const script = { toMapped: [], toPainted: [] };
const binary = { toMapped: [], toPainted: [] };
for (let i = 0; i < runs; i++) {
  const data = mkdtempSync(join(tmpdir(), "larkspan-warm-start-"));
  const webPort = await freePort();
  const rendererPort = await freePort();
  const env = {
    XDG_DATA_HOME: data,
    LARKSPAN_WEB_SERVICE: `http://127.0.0.1:${webPort}`,
    RENDERER_PORT: String(rendererPort),
    LARKSPAN_RENDERER: `http://127.0.0.1:${rendererPort}`,
  };
  const viaScript = await timeStart(join(repo, "scripts", "run"), [], env);
  script.toMapped.push(viaScript.toMapped);
  script.toPainted.push(viaScript.toPainted);

  // The peer: the same window with its web service already answering.
  const service = spawn(webBinary, ["--port", String(webPort), "--data-dir", join(data, "web")], { stdio: "ignore" });
  while (!(await answers(`http://127.0.0.1:${webPort}/api/larkspan/health`))) await sleep(20);
  const direct = await timeStart(app, [], env);
  binary.toMapped.push(direct.toMapped);
  binary.toPainted.push(direct.toPainted);
  service.kill("SIGTERM");
  await new Promise((r) => service.on("exit", r));
  rmSync(data, { recursive: true, force: true });
}
const loadAfter = loadavg();

const round = (ms) => Math.round(ms);
const report = {
  runs,
  cores: cpus().length,
  loadBefore: loadBefore.map((l) => Number(l.toFixed(2))),
  loadAfter: loadAfter.map((l) => Number(l.toFixed(2))),
};
for (const [name, values] of [
  ["scripts/run to mapped window", script.toMapped],
  ["scripts/run to first painted view", script.toPainted],
  ["binary to mapped window", binary.toMapped],
  ["binary to first painted view", binary.toPainted],
]) {
  const s = summary(values);
  report[name] = { medianMs: round(s.median), minMs: round(s.min), maxMs: round(s.max) };
}
report["ratio scripts/run / binary, painted (median)"] = Number((summary(script.toPainted).median / summary(binary.toPainted).median).toFixed(2));
console.log(JSON.stringify(report, null, 2));
