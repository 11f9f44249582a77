// Performance in Debian's Chromium with the real core behind the headless host, the real web
// service and the real renderer service: after a crawl of a three-page loopback site, opening
// the view starts the day's automatic Lighthouse batch of those pages, which stores three
// results, and the report dialog exports the full HTML report of one of them.
//
// This file starts a renderer service of its own on a free port and points the core at it
// (LARKSPAN_RENDERER), so it never meets another file's renderer or a developer's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, startRenderer, crawlFromView, freshDir, listenOnLoopback, start, startSignedInWorkspace, stop, waitFor } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip({ also: [["the renderer service's packages", existsSync(join(repo, "services", "renderer", "node_modules"))]] });
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let site;
let siteUrl;
let workspace;
let page;
let renderer;
const reportPath = join(freshDir("larkspan-lighthouse-"), "report.html");

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    const links = ["/", "/p1", "/p2"].map((p) => `<a href="${p}">${p}</a>`).join(" ");
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><title>Page ${req.url}</title><meta name="viewport" content="width=device-width"></head><body><h1>Page ${req.url}</h1><p>${links}</p></body></html>`);
  });
  siteUrl = await listenOnLoopback(site);
  renderer = await startRenderer();
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_DIALOG_ANSWER: reportPath, LARKSPAN_RENDERER: renderer.origin },
  });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  site?.close();
  if (renderer) await stop(renderer.child);
});

const storedResults = () => page.evaluate(() => JSON.parse(window.localStorage.getItem("seo-local-lighthouse-results") ?? "[]"));

test("a Lighthouse batch of three fixture pages stores three results and exports a full report", { skip, timeout: 900000 }, async () => {
  await crawlFromView(page, siteUrl);
  await page.locator(".nav").getByRole("button", { name: "Performance" }).click();
  await page.getByRole("heading", { name: "Lighthouse & Core Web Vitals" }).waitFor();
  await page.getByText("Latest crawl: 3 indexable URLs.", { exact: false }).waitFor();

  // The day's automatic run tests the three pages one after the other.
  await page.getByText("Local Lighthouse analysis in progress").waitFor({ timeout: 60000 });
  await page.locator(".performance-progress").waitFor({ state: "detached", timeout: 600000 });
  const error = page.locator(".performance-error");
  assert.equal(await error.count(), 0, (await error.count()) ? await error.textContent() : "");

  const results = await storedResults();
  const projectId = await workspace.invoke("load_selected_project", {});
  assert.deepEqual(results.map((r) => r.url).sort(), [siteUrl, `${siteUrl}p1`, `${siteUrl}p2`].sort());
  for (const r of results) {
    assert.equal(r.projectId, projectId);
    assert.equal(r.strategy, "mobile");
    assert.equal(typeof r.reportId, "number");
    assert.ok(r.performance > 0 && r.performance <= 100, `score ${r.performance}`);
    assert.ok(r.lcp > 0, `LCP ${r.lcp}`);
  }
  const table = page.locator(".performance-table tbody");
  await waitFor("three table rows", async () => (await table.getByRole("row").count()) === 3);

  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.setViewportSize({ width: 1360, height: 1700 });
    await page.evaluate(() => window.scrollTo(0, 0));
    // A notice left over from the crawl would cover the view's corner.
    for (const dismiss of await page.getByRole("button", { name: "Dismiss notification" }).all()) await dismiss.click();
    await page.screenshot({ path: join(SHOTS, "ui-performance.png") });
  }

  await table.getByRole("row").filter({ hasText: "/p1" }).getByRole("button", { name: "View details" }).click();
  const dialog = page.getByRole("dialog", { name: "Performance report" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Export full Lighthouse HTML" }).click();
  await page.getByText(`Export completed successfully — saved to ${reportPath}`).waitFor();
  const html = readFileSync(reportPath, "utf8");
  assert.match(html, /<!doctype html>/i);
  assert.ok(html.includes("__LIGHTHOUSE_JSON__"), "the exported file is the full Lighthouse report");
  assert.ok(html.includes(`${siteUrl}p1`), "the report names the tested page");
  await dialog.getByRole("button", { name: "Close Lighthouse report" }).click();
  await dialog.waitFor({ state: "detached" });
});
