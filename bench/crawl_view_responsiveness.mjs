// Responsiveness of the Site Crawl view during a large crawl: the built interface in Debian's
// Chromium, the real core behind the headless host, the real web service, and a loopback site of
// PAGES pages. Records every main-thread task over 50 ms (long-task observer) while the live view
// follows the crawl, and, as the peer in the same run, while the same view sits open with no crawl
// for the same time. Reports the longest task of each, their ratio and the machine's load. The bar
// is no task over 100 ms while the live view is open.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/crawl_view_responsiveness.mjs [PAGES] [MAX_SECONDS]
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { listenOnLoopback, repo, sleep, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";

const PAGES = Number(process.argv[2] ?? 20000);
const MAX_SECONDS = Number(process.argv[3] ?? 600);
const require = createRequire(join(repo, "ui", "package.json"));

const site = createServer((req, res) => {
  const n = req.url === "/" ? 0 : Number((req.url ?? "").slice(2)) || 0;
  const links = [];
  for (let d = 1; d <= 5; d += 1) if (n * 5 + d <= PAGES) links.push(`<a href="/p${n * 5 + d}">p${n * 5 + d}</a>`);
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end(`<!doctype html><html><head><title>Page ${n}</title><meta name="description" content="d"></head><body><h1>Page ${n}</h1>${links.join(" ")}</body></html>`);
});
const siteUrl = await listenOnLoopback(site);

const workspace = await startSignedInWorkspace({
  requireFrom: require,
  projectName: "Bench",
  projectUrl: "https://bench.example",
  hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" },
  beforeLoad: () => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: "longtask", buffered: true });
  },
});
const { page } = workspace;
const core = workspace.invoke;
try {
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  const startUrl = page.getByLabel("Start URL");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === "https://bench.example");
  await startUrl.fill(siteUrl);
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  await page.getByLabel("Concurrent requests").fill("16");
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();

  const projectId = await core("load_selected_project", {});
  const tasksSince = (t0) => page.evaluate((t) => window.__longTasks.filter((e) => e.at >= t), t0);
  const now = () => page.evaluate(() => performance.now());

  const crawlStart = await now();
  const wallStart = Date.now();
  await page.getByRole("button", { name: "Start crawl" }).click();
  await page.locator(".crawl-results tbody tr").first().waitFor({ timeout: 60000 });
  // The largest page of rows the pager offers, so each round renders the most rows.
  await page.locator(".crawl-results").getByRole("button", { name: "Rows per page", exact: true }).click();
  await page.getByRole("listbox", { name: "Rows per page" }).getByRole("option", { name: "100", exact: true }).click();
  let urls = 0;
  for (;;) {
    const job = await core("get_crawl_job", { projectId });
    urls = job?.urlCount ?? 0;
    if (job && job.state !== "running" && job.state !== "paused") break;
    if (Date.now() - wallStart > MAX_SECONDS * 1000) {
      await core("control_crawl_job", { projectId, action: "stop" });
      break;
    }
    await sleep(1000);
  }
  const crawlSeconds = (Date.now() - wallStart) / 1000;
  const live = await tasksSince(crawlStart);

  const idleStart = await now();
  await sleep(Math.min(crawlSeconds, 60) * 1000);
  const idle = await tasksSince(idleStart);

  // Calibration: a deliberate 120 ms task must be seen, or the figures above mean nothing.
  const probeStart = await now();
  await page.evaluate(() => setTimeout(() => { const end = performance.now() + 120; while (performance.now() < end); }, 0));
  await sleep(500);
  const probe = await tasksSince(probeStart);

  const longest = (tasks) => tasks.reduce((m, t) => Math.max(m, t.ms), 0);
  const liveMax = longest(live);
  const idleMax = longest(idle);
  const [l1, l5] = loadavg();
  console.log(`pages in site: ${PAGES}; URLs crawled: ${urls} in ${crawlSeconds.toFixed(1)} s`);
  console.log(`live view: ${live.length} tasks over 50 ms, longest ${liveMax.toFixed(0)} ms`);
  console.log(`idle view (peer): ${idle.length} tasks over 50 ms, longest ${idleMax.toFixed(0)} ms`);
  console.log(`ratio live/idle longest: ${idleMax > 0 ? (liveMax / idleMax).toFixed(2) : "n/a (no idle long task)"}`);
  console.log(`calibration task seen: ${probe.some((t) => t.ms >= 100) ? "yes" : "NO (long-task observer not working)"}`);
  console.log(`load: ${l1.toFixed(2)} ${l5.toFixed(2)} on ${cpus().length} cores`);
  console.log(liveMax <= 100 ? "bar met: no task over 100 ms" : "bar missed: a task over 100 ms");
} finally {
  await workspace.close();
  site.close();
}
