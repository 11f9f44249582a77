// How Site Crawl's URL inspector opens on a large stored crawl: the built interface in Debian's
// Chromium, the real core behind the headless host and the real web service, on one stored crawl
// of ROWS rows made by larkspan_seed_crawl. Each round reloads the page on Site Crawl, waits for
// its table, then clicks a row's address (a different row each round) and measures inside the
// page, with the Long Tasks API for the main thread:
//
//   first content  click to the panel showing the row's stored evidence (bar 3 s)
//   incoming links click to the "Incoming links (N)" heading: every row of the crawl read for the
//                  links to the address (a page of two members a row at a time)
//   longest task   the longest main-thread task from the click until no request has been in
//                  flight for a second (bar 200 ms)
//
// The peer, timed in the same page after the rounds, is one `load_latest_crawl` round trip
// (request to parsed answer, as the page's fetch sees it) with its own longest task: the whole
// crawl the inspector read before (not run over WHOLE_ANSWER_ROWS rows).
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/crawl_inspector_open.mjs [ROWS] [ROUNDS]
import { createRequire } from "node:module";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { repo } from "../tests/e2e/support.mjs";
import { longestTask, median, peerText, requestsSettled, seedWorkspaceCrawl, startBenchWorkspace, step, WHOLE_ANSWER_ROWS, wholeAnswerRoundTrip, worst } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const ROUNDS = Number(process.argv[3] ?? 3);
const TASK_BAR_MS = 200;
const FIRST_CONTENT_BAR_MS = 3000;
const require = createRequire(join(repo, "ui", "package.json"));

const { workspace, page, dataHome, close } = await startBenchWorkspace(require);

try {
  const { projectId, seedSeconds } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);
  const loads = [loadavg()[0]];
  const runs = [];

  for (let round = 1; round <= ROUNDS; round += 1) {
    step(`round ${round}: the inspector`);
    await page.evaluate(() => window.localStorage.setItem("quillfen-active-view", "Site Crawl"));
    await page.reload();
    await page.locator(".crawl-results tbody tr").nth(round).waitFor({ timeout: 120000 });
    await requestsSettled(page);
    const t0 = await page.evaluate((index) => {
      performance.setResourceTimingBufferSize(100000);
      const cell = document.querySelectorAll(".crawl-results tbody tr")[index]?.querySelector("td");
      if (!cell) throw new Error("no row to click");
      const target = [...cell.querySelectorAll("*")].find((e) => e.children.length === 0 && /^https?:/.test(e.textContent.trim())) ?? cell;
      const t = performance.now();
      target.click();
      return t;
    }, round);
    const at = async (shown) => {
      const found = await page.waitForFunction(shown, undefined, { timeout: 600000, polling: 20 });
      await found.dispose();
      return (await page.evaluate(() => performance.now())) - t0;
    };
    const panel = await at(() => document.querySelector(".url-inspector h2") !== null);
    const incoming = await at(() => [...document.querySelectorAll(".url-inspector h3")].some((h) => /^Incoming links \(\d+\)$/.test(h.textContent)));
    await requestsSettled(page);
    const end = await page.evaluate(() => performance.now());
    const reads = await page.evaluate(
      (from) => performance.getEntriesByType("resource").filter((e) => e.startTime >= from && /\/invoke\/load_crawl_page_members$/.test(e.name)).map((e) => e.decodedBodySize),
      t0,
    );
    runs.push({ panel, incoming, task: await longestTask(page, t0, end), pages: reads.length, kB: reads.reduce((a, b) => a + b, 0) / 1000 });
    loads.push(loadavg()[0]);
  }

  step("the peer");
  const peer = ROWS <= WHOLE_ANSWER_ROWS ? await wholeAnswerRoundTrip(page, "load_latest_crawl", projectId) : null;
  loads.push(loadavg()[0]);

  const panel = runs.map((r) => r.panel);
  const incoming = runs.map((r) => r.incoming);
  const tasks = runs.map((r) => r.task);
  const last = runs[runs.length - 1];
  const met = worst(panel) <= FIRST_CONTENT_BAR_MS && worst(tasks) <= TASK_BAR_MS;
  console.log(`crawl: ${ROWS} stored rows (seeded in ${seedSeconds.toFixed(1)} s), ${ROUNDS} rounds, the page reloaded before each`);
  console.log(
    `URL inspector: first content median ${median(panel).toFixed(0)} ms (worst ${worst(panel).toFixed(0)}, bar ${FIRST_CONTENT_BAR_MS}), incoming links median ${median(incoming).toFixed(0)} ms (worst ${worst(incoming).toFixed(0)}), longest task median ${median(tasks).toFixed(0)} ms (worst ${worst(tasks).toFixed(0)}, bar ${TASK_BAR_MS}): ${met ? "met" : "MISSED"}; last round's reads: load_crawl_page_members ×${last.pages} ${last.kB.toFixed(0)} kB`,
  );
  console.log(`peer, load_latest_crawl round trip: ${peerText(peer, (p) => `${p.ms.toFixed(0)} ms for ${p.megabytes.toFixed(1)} M characters, longest task ${p.task.toFixed(0)} ms`)}`);
  console.log(`ratio: incoming links ÷ load_latest_crawl round trip ${peerText(peer, (p) => (median(incoming) / p.ms).toFixed(3))}`);
  console.log(`load (1 min) during the run: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
} finally {
  await close();
}
