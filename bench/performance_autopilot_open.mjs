// How the Performance view and the Autopilot open on a large crawl: the built interface in
// Debian's Chromium, the real core behind the headless host and the real web service, on one
// stored crawl of ROWS rows made by larkspan_seed_crawl. Measured inside the page, with the Long
// Tasks API for the main thread, each view opened ROUNDS times from the Overview (settled first):
//
//   performance   from the sidebar click to the frame showing the view (first content), and to
//                 the header naming the crawl's indexable URLs: the newest crawl read a page of
//                 500 rows at a time with the four members the Lighthouse selection reads (the
//                 first opening; later ones take what the first kept)
//   autopilot     from the Overview's link to the analyzers panel (first content), and to the view's reads
//                 settled: the crawl's count and its first 5,000 addresses
//
// each with its longest main-thread task (bar 200 ms) from the click until a second after the
// view is complete, and first content (bar 3 s). The peer, timed in the same page right after,
// is one `load_latest_crawl` round trip as the page's fetch sees it (request to parsed answer),
// with its own longest task: what both views read before. With LARKSPAN_BENCH_PROFILE=1 each
// opening also says what its longest task was made of (pageProfiler, bench/view_bench.mjs).
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/performance_autopilot_open.mjs [ROWS] [ROUNDS]
import { createRequire } from "node:module";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { repo } from "../tests/e2e/support.mjs";
import { longestTaskAt, pageProfiler, peerText, requestsSettled, seedWorkspaceCrawl, startBenchWorkspace, WHOLE_ANSWER_ROWS, wholeAnswerRoundTrip } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const ROUNDS = Number(process.argv[3] ?? 2);
const TASK_BAR_MS = 200;
const FIRST_CONTENT_BAR_MS = 3000;
const require = createRequire(join(repo, "ui", "package.json"));

const { workspace, page, dataHome, close } = await startBenchWorkspace(require);
try {
  const { projectId, seedSeconds } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);
  await page.reload();
  await page.locator(".nav").waitFor({ timeout: 60000 });
  const loads = [loadavg()[0]];

  const pagesRead = (from, to) =>
    page.evaluate(
      ([a, b]) =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime >= a && e.startTime < b && /\/invoke\/load_crawl_page_members$/.test(e.name)).length,
      [from, to],
    );
  // Until no request has been in flight for a second.
  const settled = () => requestsSettled(page);
  const profiler = pageProfiler(page);
  const navigate = (name) => page.locator(".nav").getByRole("button", { name, exact: true }).click();

  // Clicks the view's entry in the page, then asks the page every 100 ms (from here: the page's
  // timers are not relied on) for `first` and then `done`; answers their times on the page's clock.
  const open = async (click, first, done, limitMs = 300000) => {
    await navigate("Overview");
    await page.getByRole("region", { name: "Overview", exact: true }).waitFor({ timeout: 120000 });
    await settled();
    await profiler.start();
    const t0 = await page.evaluate((source) => {
      performance.setResourceTimingBufferSize(100000);
      const t = performance.now();
      new Function(`(${source})()`)();
      return t;
    }, click.toString());
    let firstMs = Infinity;
    let doneMs = Infinity;
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const { now, a, b } = await page.evaluate(
        ([f, d]) => ({ now: performance.now(), a: new Function(`return (${f})()`)(), b: new Function(`return (${d})()`)() }),
        [first.toString(), done.toString()],
      );
      if (a && firstMs === Infinity) firstMs = now - t0;
      if (a && b) {
        doneMs = now - t0;
        break;
      }
      if (now - t0 > limitMs) break;
    }
    await page.waitForTimeout(1000);
    const end = t0 + (Number.isFinite(doneMs) ? doneMs : limitMs) + 1000;
    const longest = await longestTaskAt(page, t0, end);
    const profile = await profiler.stop(longest.start, longest.start + longest.ms);
    return { firstMs, doneMs, task: longest.ms, profile, pages: await pagesRead(t0, end) };
  };

  const performanceRuns = [];
  const autopilotRuns = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    console.error(`${new Date().toISOString().slice(11, 19)} round ${round + 1}: Performance`);
    performanceRuns.push(
      await open(
        () => [...document.querySelectorAll(".nav button")].find((b) => b.textContent.trim() === "Performance").click(),
        () => document.querySelector('section[aria-label="Performance"] h1') !== null,
        () => /Latest crawl: [1-9]\d* indexable URLs/.test(document.querySelector('section[aria-label="Performance"]')?.textContent ?? ""),
      ),
    );
    console.error(`${new Date().toISOString().slice(11, 19)} round ${round + 1}: Autopilot`);
    autopilotRuns.push(
      await open(
        // The Autopilot is reached through links; the Overview has one.
        () => document.querySelector('[aria-label="Open SEO AI Autopilot"]').click(),
        () => /\d+ selected/.test(document.querySelector(".autopilot-view")?.textContent ?? ""),
        () => window.__inFlight === 0 && document.querySelector(".autopilot-view") !== null,
      ),
    );
    loads.push(loadavg()[0]);
  }

  // The peer: the whole crawl in one answer, read and parsed as the page's fetch reads it.
  const peer = ROWS <= WHOLE_ANSWER_ROWS ? await wholeAnswerRoundTrip(page, "load_latest_crawl", projectId) : null;
  loads.push(loadavg()[0]);

  const verdict = (run) => (run.firstMs <= FIRST_CONTENT_BAR_MS && Number.isFinite(run.doneMs) && run.task <= TASK_BAR_MS ? "met" : "MISSED");
  console.log(`crawl: ${ROWS} stored rows (seeded in ${seedSeconds.toFixed(1)} s)`);
  for (const [label, runs] of [["performance", performanceRuns], ["autopilot", autopilotRuns]]) {
    runs.forEach((run, i) =>
      console.log(
        `${label} opening ${i + 1}: first content ${run.firstMs.toFixed(0)} ms (bar ${FIRST_CONTENT_BAR_MS}), complete ${run.doneMs.toFixed(0)} ms over ${run.pages} member pages, longest task ${run.task.toFixed(0)} ms (bar ${TASK_BAR_MS}): ${verdict(run)}` +
          (run.profile ? `\n  self time in the longest task: ${run.profile}` : ""),
      ),
    );
  }
  console.log(
    `peer, load_latest_crawl round trip: ${peerText(peer, (p) => `${p.ms.toFixed(0)} ms for ${p.megabytes.toFixed(0)} M characters, longest task ${p.task.toFixed(0)} ms; ratios first Performance opening complete ÷ peer ${(performanceRuns[0].doneMs / p.ms).toFixed(2)}, longest task ÷ peer's ${(Math.max(...performanceRuns.map((r) => r.task), ...autopilotRuns.map((r) => r.task)) / Math.max(p.task, 1)).toFixed(2)}`)}`,
  );
  console.log(`load (1 min) during the run: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
} finally {
  await close();
}
