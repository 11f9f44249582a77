// How "AI Analysis" opens on a large stored crawl: the built interface in Debian's Chromium, the
// real core behind the headless host and the real web service, on two stored crawls of ROWS rows
// each made by larkspan_seed_crawl (the older is the baseline). Each round reloads the page on
// another view (so no answer is cached), clicks "AI Analysis" and measures inside the page:
//
//   first frame  click to the first animation frame showing the backlog table
//   complete     click to the frame where every row of both crawls is read ("fixed since
//                baseline" shows its figure)
//   longest task the longest main-thread task (Long Tasks API) from the click to complete
//
// The peer, timed in the same page right after, is one `load_crawl` round trip of the newest
// crawl as the page's fetch sees it (request to parsed answer), with its own longest task: what
// reading the crawl whole would cost. The bars: first frame under 1 s, no task over 200 ms.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/ai_analysis_open.mjs [ROWS] [ROUNDS]
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { buildDir, freshDir, repo, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const ROUNDS = Number(process.argv[3] ?? 3);
const FIRST_FRAME_BAR_MS = 1000;
const TASK_BAR_MS = 200;
const require = createRequire(join(repo, "ui", "package.json"));

const dataHome = freshDir();
const workspace = await startSignedInWorkspace({ requireFrom: require, projectName: "Bench", hostEnv: { XDG_DATA_HOME: dataHome } });
const { page } = workspace;
try {
  const projectId = await waitFor("the selected project", () => workspace.invoke("load_selected_project", {}));
  const seeding = Date.now();
  for (const seed of ["1", "2"]) {
    execFileSync(join(buildDir, "tests", "e2e", "larkspan_seed_crawl"), ["--project", projectId, "--rows", String(ROWS), "--seed", seed], {
      env: { ...process.env, XDG_DATA_HOME: dataHome },
      stdio: ["ignore", "ignore", "inherit"],
    });
  }
  const seedSeconds = (Date.now() - seeding) / 1000;
  const [newest] = await workspace.invoke("list_crawls", { projectId });
  const groupCount = newest.issueGroups.length;

  const rounds = [];
  const loads = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    loads.push(loadavg()[0]);
    await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
    await page.reload();
    await page.locator(".nav").getByRole("button", { name: "AI Analysis" }).waitFor();
    const result = await page.evaluate(async () => {
      const tasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push({ start: entry.startTime, ms: entry.duration });
      });
      observer.observe({ type: "longtask", buffered: false });
      const button = [...document.querySelectorAll(".nav button")].find((b) => b.textContent.includes("AI Analysis"));
      const t0 = performance.now();
      button.click();
      let first = null;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        const heading = [...document.querySelectorAll(".issues-table h2")].some((h) => h.textContent === "Optimization backlog");
        if (heading && first === null) first = now - t0;
        const fixedTile = [...document.querySelectorAll(".metric-card")].find((c) => c.textContent.includes("fixed since baseline"));
        if (first !== null && fixedTile && !fixedTile.textContent.includes("…")) {
          await new Promise((r) => setTimeout(r, 50));
          observer.disconnect();
          const during = tasks.filter((t) => t.start >= t0);
          return { first, complete: now - t0, longest: Math.max(0, ...during.map((t) => t.ms)), tasks: during.length };
        }
        if (now - t0 > 300000) return { first: first ?? Infinity, complete: Infinity, longest: Infinity, tasks: tasks.length };
      }
    });
    // The peer: one load_crawl of the newest crawl, parsed in the page like any answer.
    const peer = await page.evaluate(async (crawlId) => {
      const host = window.__LARKSPAN_TEST_HOST__;
      const tasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push(entry.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
      const t0 = performance.now();
      const answer = await fetch(`${host.base}/invoke/load_crawl`, {
        method: "POST",
        headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ crawlId }),
      }).then((r) => r.json());
      const ms = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 50));
      observer.disconnect();
      return { ms, rows: answer.value?.length ?? 0, longest: Math.max(0, ...tasks) };
    }, newest.id);
    rounds.push({ ...result, peer });
  }
  loads.push(loadavg()[0]);

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const firsts = rounds.map((r) => r.first);
  const completes = rounds.map((r) => r.complete);
  const longest = Math.max(...rounds.map((r) => r.longest));
  const peers = rounds.map((r) => r.peer.ms);
  console.log(`crawls: 2 × ${ROWS} stored rows (seeded in ${seedSeconds.toFixed(1)} s), ${groupCount} stored issue groups; ${ROUNDS} rounds`);
  for (const [i, r] of rounds.entries()) {
    console.log(
      `round ${i + 1}: first frame ${r.first.toFixed(0)} ms, complete ${r.complete.toFixed(0)} ms, longest task ${r.longest.toFixed(0)} ms (${r.tasks} tasks over 50 ms); ` +
        `peer load_crawl ${r.peer.ms.toFixed(0)} ms for ${r.peer.rows} rows, its longest task ${r.peer.longest.toFixed(0)} ms`,
    );
  }
  console.log(
    `median: first frame ${median(firsts).toFixed(0)} ms, complete ${median(completes).toFixed(0)} ms; peer load_crawl round trip ${median(peers).toFixed(0)} ms; ` +
      `ratio first frame/peer ${(median(firsts) / median(peers)).toFixed(3)}, complete/peer ${(median(completes) / median(peers)).toFixed(2)}`,
  );
  console.log(`load (1 min) during the rounds: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
  const met = Math.max(...firsts) < FIRST_FRAME_BAR_MS && longest <= TASK_BAR_MS;
  console.log(
    met
      ? `bar met: first frame under ${FIRST_FRAME_BAR_MS} ms and no task over ${TASK_BAR_MS} ms in every round`
      : `bar missed: worst first frame ${Math.max(...firsts).toFixed(0)} ms, longest task ${longest.toFixed(0)} ms`,
  );
} finally {
  await workspace.close();
  rmSync(dataHome, { recursive: true, force: true });
}
