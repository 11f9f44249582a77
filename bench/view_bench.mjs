// Pieces the view benches share: a crawl of many rows seeded into the workspace's data file, and
// a count of the page's requests in flight (so a measurement starts once the view before it has
// loaded).
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { buildDir, chainSite, freshDir, listenOnLoopback, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";

// A signed-in workspace on a data folder of its own, its project on a three-page loopback site,
// with the requests in flight counted and the long tasks gathered on every page load. close()
// ends the workspace and the site and removes the folder.
export async function startBenchWorkspace(requireFrom) {
  const site = chainSite({ pages: 3, delayMs: 0 });
  const siteUrl = await listenOnLoopback(site);
  const dataHome = freshDir();
  const workspace = await startSignedInWorkspace({
    requireFrom,
    projectName: "Bench",
    projectUrl: siteUrl.replace(/\/$/, ""),
    hostEnv: { XDG_DATA_HOME: dataHome, ALLOW_PRIVATE_OUTBOUND: "true" },
    beforeLoad: countRequestsInFlight,
  });
  await workspace.page.context().addInitScript(observeLongTasks);
  const close = async () => {
    await workspace.close();
    site.close();
    rmSync(dataHome, { recursive: true, force: true });
  };
  return { workspace, page: workspace.page, dataHome, close };
}

// Seeds a stored crawl of `rows` rows for the workspace's selected project; answers the project's
// id and the seconds the seeding took.
export async function seedWorkspaceCrawl(workspace, dataHome, rows) {
  const projectId = await waitFor("the selected project", () => workspace.invoke("load_selected_project", {}));
  const seeding = Date.now();
  execFileSync(join(buildDir, "tests", "e2e", "larkspan_seed_crawl"), ["--project", projectId, "--rows", String(rows)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "ignore", "inherit"],
  });
  return { projectId, seedSeconds: (Date.now() - seeding) / 1000 };
}

// Runs in the page (an init script): window.__inFlight counts the fetches not answered yet.
export function countRequestsInFlight() {
  const plain = window.fetch.bind(window);
  window.__inFlight = 0;
  window.fetch = async (...args) => {
    window.__inFlight += 1;
    try {
      return await plain(...args);
    } finally {
      window.__inFlight -= 1;
    }
  };
}

// Runs in the page (an init script): window.__benchTasks collects every long task (Long Tasks API)
// from the start of the page's load, with its start on the page's clock.
export function observeLongTasks() {
  window.__benchTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__benchTasks.push({ start: entry.startTime, ms: entry.duration });
  }).observe({ type: "longtask", buffered: true });
}

// The longest task that started in [from, to) of the page's clock (0 when there was none).
export function longestTask(page, from, to) {
  return page.evaluate(([a, b]) => Math.max(0, ...window.__benchTasks.filter((t) => t.start >= a && t.start < b).map((t) => t.ms)), [from, to]);
}

// Resolves once no request of the page has been in flight for a second (countRequestsInFlight).
export async function requestsSettled(page, limitMs = 300000) {
  const started = Date.now();
  let quietSince = Date.now();
  while (Date.now() - started < limitMs) {
    await new Promise((r) => setTimeout(r, 100));
    if ((await page.evaluate(() => window.__inFlight)) > 0) quietSince = Date.now();
    else if (Date.now() - quietSince > 1000) return;
  }
  throw new Error("the page's requests did not settle");
}

// A bench's progress on standard error, with the time of day.
export const step = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`);
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const worst = (values) => Math.max(...values);

// The largest crawl whose whole answer (load_latest_crawl) a peer reads: about 1,650 characters a
// row, so 200,000 rows are 330 M characters, within what one string of the page can hold; a
// million rows are 1.65 G characters, which neither the page nor the core's memory beside the
// other benches of a shared machine take. Beyond it a bench reports the peer as not run.
export const WHOLE_ANSWER_ROWS = 200000;

// The peer's figures as a line's text, or why it did not run.
export const peerText = (peer, text) => (peer ? text(peer) : `not run (over ${WHOLE_ANSWER_ROWS} rows the whole answer does not fit one string of the page)`);

// A command's whole answer for the project, fetched, read and parsed as the page's own fetch
// does: its time, the longest task from its start until 200 ms after, and its size.
export function wholeAnswerRoundTrip(page, command, projectId) {
  return page.evaluate(
    async ([name, id]) => {
      const host = window.__LARKSPAN_TEST_HOST__;
      const t0 = performance.now();
      const response = await fetch(`${host.base}/invoke/${name}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ projectId: id }),
      });
      const text = await response.text();
      JSON.parse(text);
      const ms = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 200));
      const task = Math.max(0, ...window.__benchTasks.filter((t) => t.start >= t0).map((t) => t.ms));
      return { ms, task, megabytes: text.length / 1e6 };
    },
    [command, projectId],
  );
}

// With LARKSPAN_BENCH_PROFILE=1, a sampling profile of the page's main thread (Chromium's
// DevTools protocol) that says what a long task was made of: `start()` begins it, `stop(from, to)`
// ends it and answers the functions with the most self time between two moments of the page's
// clock (the profile's clock is matched to the page's at its start, within a few milliseconds),
// the garbage collector among them. Without the variable both do nothing and answer "".
export function pageProfiler(page) {
  const on = process.env.LARKSPAN_BENCH_PROFILE === "1";
  let cdp = null;
  let at = 0;
  return {
    async start() {
      if (!on) return;
      cdp ??= await page.context().newCDPSession(page);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
      await cdp.send("Profiler.start");
      at = await page.evaluate(() => performance.now());
    },
    async stop(from, to, most = 8) {
      if (!cdp) return "";
      const { profile } = await cdp.send("Profiler.stop");
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      const self = new Map();
      let t = at;
      profile.samples.forEach((id, i) => {
        t += (profile.timeDeltas[i] ?? 0) / 1000;
        if (t < from || t >= to) return;
        const f = byId.get(id).callFrame;
        const name = `${f.functionName || "(anonymous)"} ${f.url.replace(/^.*\//, "")}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
        self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
      });
      const top = [...self].filter(([name]) => !name.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, most);
      return top.map(([n, ms]) => `${n} ${ms.toFixed(0)} ms`).join("; ");
    },
  };
}

// The longest task that started in [from, to) of the page's clock, with its start and length
// (both 0 when there was none).
export function longestTaskAt(page, from, to) {
  return page.evaluate(
    ([a, b]) => window.__benchTasks.filter((t) => t.start >= a && t.start < b).reduce((l, t) => (t.ms > l.ms ? t : l), { start: 0, ms: 0 }),
    [from, to],
  );
}
