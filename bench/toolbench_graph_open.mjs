// How the Toolbench's crawl graph opens on a large stored crawl: the built interface in Debian's
// Chromium, the real core behind the headless host and the real web service, on one stored crawl
// of ROWS rows made by larkspan_seed_crawl. Each round reloads the page on the Toolbench, opens
// "Crawl Graph" and, with a layout and a node limit, measures inside the page:
//
//   drawn        from the view's first frame to the frame showing "{visible} of {matching}"
//                with every visible node placed
//   longest task the longest main-thread task (Long Tasks API) from the view's first frame to drawn
//
// After the rounds it exports the full GraphML once (every matching page) and reports the time
// to the download and the longest task meanwhile, which counts against the bar too. With
// LARKSPAN_BENCH_PROFILE=1 each round and the export also say what their longest task was made
// of (pageProfiler, bench/view_bench.mjs).
//
// The view reads the crawl a page of 500 rows at a time, with the members the graph reads
// (load_crawl_page_members). The peer, timed in the same page right after, is one
// `load_latest_crawl` round trip as the page's fetch sees it (request to parsed answer), with its
// own longest task: reading the whole crawl in one answer instead. The bar: no task over 200 ms.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/toolbench_graph_open.mjs [ROWS] [ROUNDS]
import { createRequire } from "node:module";
import { rmSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { freshDir, repo, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";
import { longestTaskAt, pageProfiler, peerText, seedWorkspaceCrawl, WHOLE_ANSWER_ROWS } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const ROUNDS = Number(process.argv[3] ?? 3);
const TASK_BAR_MS = 200;
const CASES = [
  { layout: "crawl-depth", label: "Crawl depth layout", limit: "500" },
  { layout: "force", label: "Force-directed layout", limit: "5000" },
  { layout: "crawl-depth", label: "Crawl depth layout", limit: "5000" },
];
const require = createRequire(join(repo, "ui", "package.json"));

// Collects long tasks from the start of every page load, and the moment the Toolbench first shows.
const observeFromStart = () => {
  window.__benchTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__benchTasks.push({ start: entry.startTime, ms: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  const watch = () => {
    if ([...document.querySelectorAll("h1")].some((h) => h.textContent === "SEO Toolbench")) {
      window.__benchViewAt = performance.now();
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
};

const dataHome = freshDir();
const workspace = await startSignedInWorkspace({ requireFrom: require, projectName: "Bench", hostEnv: { XDG_DATA_HOME: dataHome } });
const { page } = workspace;
try {
  const { projectId, seedSeconds } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);
  await page.context().addInitScript(observeFromStart);

  const profiler = pageProfiler(page);
  const rounds = [];
  const loads = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const c of CASES) {
      loads.push(loadavg()[0]);
      await page.evaluate(() => window.localStorage.setItem("quillfen-active-view", "Toolbench"));
      await page.reload();
      await page.getByRole("tab", { name: "Crawl Graph" }).click();
      await page.getByLabel("Graph layout").click();
      await page.getByRole("option", { name: c.label, exact: true }).click();
      await page.getByLabel("Visible graph node limit").click();
      await page.getByRole("option", { name: `${Number(c.limit).toLocaleString("en-US")} visible nodes`, exact: true }).click();
      await profiler.start();
      const result = await page.evaluate(async () => {
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          const summary = [...document.querySelectorAll(".toolbench-graph-summary span")][0]?.textContent ?? "";
          const m = summary.match(/^(\d+) of (\d+) visible nodes$/);
          if (m && Number(m[2]) > 0 && document.querySelectorAll(".graph-node").length === Number(m[1])) {
            const drawnAt = performance.now();
            await new Promise((r) => setTimeout(r, 100));
            const from = window.__benchViewAt ?? 0;
            const during = window.__benchTasks.filter((t) => t.start + t.ms >= from && t.start <= drawnAt);
            return { from, visible: Number(m[1]), matching: Number(m[2]), drawn: drawnAt - from, longest: Math.max(0, ...during.map((t) => t.ms)), tasks: during.length };
          }
          if (performance.now() > 600000) return { visible: 0, matching: 0, drawn: Infinity, longest: Infinity, tasks: 0 };
        }
      });
      const task = await longestTaskAt(page, result.from - 10000, result.from + result.drawn);
      result.profile = await profiler.stop(task.start, task.start + task.ms);
      const peer = ROWS > WHOLE_ANSWER_ROWS ? null : await page.evaluate(async (id) => {
        const host = window.__LARKSPAN_TEST_HOST__;
        const before = window.__benchTasks.length;
        const t0 = performance.now();
        const answer = await fetch(`${host.base}/invoke/load_latest_crawl`, {
          method: "POST",
          headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
          body: JSON.stringify({ projectId: id }),
        }).then((r) => r.json());
        const ms = performance.now() - t0;
        await new Promise((r) => setTimeout(r, 100));
        const tasks = window.__benchTasks.slice(before).filter((t) => t.start >= t0);
        return { ms, rows: answer.value?.length ?? 0, longest: Math.max(0, ...tasks.map((t) => t.ms)) };
      }, projectId);
      rounds.push({ round, ...c, ...result, peer });
    }
  }
  // "Export full GraphML" of every matching page, from the click to the browser's download.
  await profiler.start();
  const exportStart = await page.evaluate(() => performance.now());
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 600000 }), page.getByRole("button", { name: "Export full GraphML" }).click()]);
  const exported = await page.evaluate((from) => {
    const to = performance.now();
    const during = window.__benchTasks.filter((t) => t.start + t.ms >= from && t.start <= to);
    return { ms: to - from, longest: Math.max(0, ...during.map((t) => t.ms)) };
  }, exportStart);
  const exportTask = await longestTaskAt(page, exportStart, exportStart + exported.ms);
  exported.profile = await profiler.stop(exportTask.start, exportTask.start + exportTask.ms);
  const graphMlBytes = (await readFile(await download.path())).length;
  loads.push(loadavg()[0]);

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`crawl: ${ROWS} stored rows (seeded in ${seedSeconds.toFixed(1)} s); ${ROUNDS} rounds of ${CASES.length} cases`);
  for (const r of rounds) {
    console.log(
      `round ${r.round + 1} ${r.layout} limit ${r.limit}: ${r.visible} of ${r.matching} nodes drawn in ${r.drawn.toFixed(0)} ms, ` +
        `longest task ${r.longest.toFixed(0)} ms (${r.tasks} tasks over 50 ms); peer load_latest_crawl ` +
        peerText(r.peer, (p) => `${p.ms.toFixed(0)} ms for ${p.rows} rows, its longest task ${p.longest.toFixed(0)} ms`) +
        (r.profile ? `\n  self time in the longest task: ${r.profile}` : ""),
    );
  }
  for (const c of CASES) {
    const mine = rounds.filter((r) => r.layout === c.layout && r.limit === c.limit);
    const drawn = median(mine.map((r) => r.drawn));
    const peer = mine[0]?.peer ? median(mine.map((r) => r.peer.ms)) : null;
    console.log(
      `median ${c.layout} limit ${c.limit}: drawn ${drawn.toFixed(0)} ms, peer ${peerText(peer, (p) => `${p.toFixed(0)} ms, ratio drawn/peer ${(drawn / p).toFixed(2)}`)}`,
    );
  }
  console.log(`export: full GraphML of ${rounds.at(-1).matching} pages (${(graphMlBytes / 1e6).toFixed(1)} MB) in ${exported.ms.toFixed(0)} ms, longest task ${exported.longest.toFixed(0)} ms` + (exported.profile ? `\n  self time in the longest task: ${exported.profile}` : ""));
  console.log(`load (1 min) during the rounds: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
  const longest = Math.max(exported.longest, ...rounds.map((r) => r.longest));
  const capped = rounds.every((r) => r.visible === Math.min(r.matching, r.layout === "force" ? 500 : Number(r.limit)));
  console.log(
    longest <= TASK_BAR_MS && capped
      ? `bar met: no task over ${TASK_BAR_MS} ms in any round, nodes capped as specified`
      : `bar missed: longest task ${longest.toFixed(0)} ms${capped ? "" : "; node cap not kept"}`,
  );
} finally {
  await workspace.close();
  rmSync(dataHome, { recursive: true, force: true });
}
