// How soon a page of 100 rows shows in the results browser: the built interface in Debian's
// Chromium, the real core behind the headless host and the real web service, on one stored crawl
// of ROWS rows made by larkspan_seed_crawl. For each kind of click (the next page, a result tab, a
// column sort, an issue filter, a segment, a search text typed into the search box) it measures,
// inside the page, from the click to the first animation frame whose table holds exactly the rows
// the core answered, and reports the median, the worst and the longest main-thread task (Long
// Tasks API) that started between a click and its rows. The peer, timed in the same clicks, is
// the command's own round trip (request sent to answer received, as the page's fetch sees it):
// the ratio says how much of the time the interface adds. The bar is 300 ms for every click.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/results_paging.mjs [ROWS] [ROUNDS]
import { createRequire } from "node:module";
import { rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { freshDir, repo, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";
import { seedWorkspaceCrawl } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const ROUNDS = Number(process.argv[3] ?? 3);
const BAR_MS = 300;
const require = createRequire(join(repo, "ui", "package.json"));

const dataHome = freshDir();
const workspace = await startSignedInWorkspace({ requireFrom: require, projectName: "Bench", hostEnv: { XDG_DATA_HOME: dataHome } });
const { page } = workspace;
try {
  const { projectId, seedSeconds } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);

  // Every load_crawl_page the page sends: when it left, when its answer was read, its rows.
  await page.evaluate(() => {
    const plain = window.fetch.bind(window);
    window.__pageCalls = [];
    window.fetch = async (input, init) => {
      const url = typeof input === "string" ? input : input.url;
      if (!url.endsWith("/invoke/load_crawl_page")) return plain(input, init);
      const started = performance.now();
      const response = await plain(input, init);
      const text = await response.clone().text();
      const ended = performance.now();
      let urls = [];
      try {
        urls = JSON.parse(text).value.rows.map((r) => r.url);
      } catch {
        // an error answer shows no rows
      }
      window.__pageCalls.push({ started, ended, urls });
      return response;
    };
    window.__benchTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__benchTasks.push({ start: entry.startTime, ms: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  const results = page.locator(".crawl-results");
  await results.waitFor({ timeout: 60000 });
  await results.getByRole("button", { name: "Rows per page", exact: true }).click();
  await page.getByRole("listbox", { name: "Rows per page" }).getByRole("option", { name: "100", exact: true }).click();
  await waitFor("100 rows", async () => (await results.locator("tbody tr").count()) === 100);

  // One step, timed in the page: a click on the index-th element of a CSS selector, or (with
  // `search`) a text put into the search box as one input event, as a paste is.
  const step = (action) =>
    page.evaluate(async ({ selector, index = 0, search }) => {
      const shown = () => [...document.querySelectorAll(".crawl-results tbody td.url-cell")].map((td) => td.textContent);
      const before = window.__pageCalls.length;
      const t0 = performance.now();
      if (search !== undefined) {
        const input = document.querySelector(".crawl-results input[type=search]");
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, search);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      } else {
        document.querySelectorAll(selector)[index].click();
      }
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        const call = window.__pageCalls.length > before ? window.__pageCalls.at(-1) : null;
        if (call && JSON.stringify(shown()) === JSON.stringify(call.urls)) {
          // A task that ends in this frame is reported after it.
          await new Promise((r) => setTimeout(r, 50));
          const task = Math.max(0, ...window.__benchTasks.filter((t) => t.start >= t0 && t.start < now).map((t) => t.ms));
          return { ms: now - t0, commandMs: call.ended - call.started, sentMs: call.started - t0, drawnMs: now - call.ended, task };
        }
        if (now - t0 > 20000) return { ms: Infinity, commandMs: Infinity, sentMs: Infinity, drawnMs: Infinity, task: Infinity };
      }
    }, action);
  const click = (selector, index = 0) => step({ selector, index });
  // A segment is chosen in its menu: the menu is opened outside the timing, the option clicked in it.
  const chooseSegment = async (label) => {
    await results.getByRole("button", { name: "Crawl segment", exact: true }).click();
    const options = page.getByRole("listbox", { name: "Crawl segment" }).getByRole("option");
    const labels = await options.allTextContents();
    const index = labels.findIndex((text) => text.startsWith(label));
    return step({ selector: '[role=listbox][aria-label="Crawl segment"] [role=option]', index });
  };

  const kinds = { "next page": [], tab: [], sort: [], "issue filter": [], segment: [], search: [] };
  const loads = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    loads.push(loadavg()[0]);
    // Back to the first tab, page 1, stored order.
    await click(".crawl-results [role=tab]", 0);
    for (let i = 0; i < 20; i += 1) kinds["next page"].push(await click('.crawl-results button[aria-label="Next page"]'));
    const tabs = await results.getByRole("tab").count();
    for (let i = 1; i < tabs; i += 1) kinds.tab.push(await click(".crawl-results [role=tab]", i));
    await click(".crawl-results [role=tab]", 0);
    for (const column of ["Address", "Status", "Indexability", "Words", "Depth", "Inlinks"]) {
      // Ascending, then descending.
      for (let i = 0; i < 2; i += 1) kinds.sort.push(await click(`.crawl-results button[aria-label^="Sort by ${column}"]`));
    }
    // The filters are timed in the order the last sort left (Inlinks, descending): the sort is
    // kept across tabs and filters, and a sorted filter is the one that costs the core most.
    // The issue chips of the first tabs that have any: "All issues", then each of its first labels.
    for (let t = 0, chipped = 0; t < tabs && chipped < 3; t += 1) {
      await click(".crawl-results [role=tab]", t);
      const chips = await results.locator(".crawl-issue-filters button").count();
      if (chips === 0) continue;
      chipped += 1;
      const tabName = (await results.getByRole("tab").nth(t).locator("span").first().textContent()) ?? "";
      for (let i = 0; i < Math.min(chips, 4); i += 1) {
        const chip = (await results.locator(".crawl-issue-filters button").nth(i).textContent()) ?? "";
        kinds["issue filter"].push({ ...(await click(".crawl-results .crawl-issue-filters button", i)), label: `${tabName}: ${chip}` });
      }
    }
    await click(".crawl-results [role=tab]", 0);
    for (const label of ["HTML only", "Indexable", "Non-indexable", "URLs with issues", "All resources"]) kinds.segment.push({ ...(await chooseSegment(label)), label });
    // A word in about one URL in sixteen, a page number in a few, a text in none; then the box emptied.
    for (const text of ["summit", "page-4242", "no such page", ""]) kinds.search.push({ ...(await step({ search: text })), label: `"${text}"` });
  }
  loads.push(loadavg()[0]);

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`crawl: ${ROWS} stored rows (seeded in ${seedSeconds.toFixed(1)} s); page size 100; ${ROUNDS} rounds`);
  let met = true;
  for (const [kind, clicks] of Object.entries(kinds)) {
    const ms = clicks.map((c) => c.ms);
    const command = clicks.map((c) => c.commandMs);
    const worst = Math.max(...ms);
    met &&= worst <= BAR_MS;
    console.log(
      `${kind.padEnd(12)} ${String(clicks.length).padStart(3)} clicks: median ${median(ms).toFixed(0)} ms, worst ${worst.toFixed(0)} ms; ` +
        `command round trip (peer) median ${median(command).toFixed(0)} ms, worst ${Math.max(...command).toFixed(0)} ms; ` +
        `ratio click/command ${(median(ms) / median(command)).toFixed(2)}; longest task ${Math.max(...clicks.map((c) => c.task)).toFixed(0)} ms; ` +
        `interface: click to request median ${median(clicks.map((c) => c.sentMs)).toFixed(0)} ms, answer to rows shown median ${median(clicks.map((c) => c.drawnMs)).toFixed(0)} ms`,
    );
  }
  // Each filter and search step, to see which one costs what.
  for (const kind of ["issue filter", "segment", "search"]) {
    for (const c of kinds[kind]) console.log(`  ${kind} ${c.label}: ${c.ms.toFixed(0)} ms, command ${c.commandMs.toFixed(0)} ms, longest task ${c.task.toFixed(0)} ms`);
  }
  console.log(`load (1 min) during the clicks: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
  console.log(met ? `bar met: every page within ${BAR_MS} ms` : `bar missed: a page took over ${BAR_MS} ms`);
} finally {
  await workspace.close();
  rmSync(dataHome, { recursive: true, force: true });
}
