// The Overview in Debian's Chromium with the real core and web service, on a crawled loopback
// site: its tiles show the stored crawl's own counts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, waitFor, browserTestSkip, chainSite, crawlFromView, listenOnLoopback, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let site;
let siteUrl;
let workspace;
let page;
let projectId;
const core = (name, args) => workspace.invoke(name, args);

// What the tiles must show, computed here from the stored crawl the same way a reader would.
async function expectedFigures() {
  const [crawl] = await core("list_crawls", { projectId });
  const groups = crawl.issueGroups.filter((g) => g.status !== "ignored");
  const affected = new Set(groups.flatMap((g) => g.urls)).size;
  return {
    pages: crawl.urlCount,
    affected,
    health: Math.max(0, Math.floor(100 - (100 * affected) / crawl.urlCount)),
    passed: `${Math.max(0, 100 - Math.round((100 * groups.length) / 7))}%`,
    groups: crawl.issueGroups,
  };
}

const tile = (label) => page.locator(".overview-tile").filter({ hasText: label }).locator("strong");

async function openOverview() {
  await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
  await page.getByRole("heading", { name: "Fixture", exact: true }).waitFor({ timeout: 60000 });
}

before(async () => {
  if (skip) return;
  // Pages 0..7, the odd ones without an H1.
  site = chainSite({ pages: 7, delayMs: 0, withH1: (n) => n % 2 === 0 });
  siteUrl = await listenOnLoopback(site);
  workspace = await startSignedInWorkspace({ requireFrom: require, projectUrl: siteUrl, hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" } });
  ({ page } = workspace);
  projectId = await core("load_selected_project", {});
  await crawlFromView(page, siteUrl, { projectAddress: siteUrl.replace(/\/$/, "") });
});

after(async () => {
  await workspace?.close();
  site?.close();
});

test("the tiles show the stored crawl's counts", { skip }, async () => {
  await openOverview();
  const want = await expectedFigures();
  assert.ok(want.pages > 0 && want.affected > 0);
  await waitFor("the crawl's page count", async () => (await tile("Crawled Pages").textContent()) === String(want.pages));
  assert.equal(await tile("Affected URLs").textContent(), String(want.affected));
  assert.equal(await tile("Passed Checks").textContent(), want.passed);
  assert.equal(await page.locator(".overview-ring-value strong").textContent(), String(want.health));
  // Nothing from Google is set up: the search panels say what is missing instead of figures.
  await page.getByText("Connect GSC to display top keywords.").waitFor();
  assert.equal(await tile("Total Impressions").textContent(), "—");
  const missingH1 = want.groups.find((g) => g.title === "Missing H1");
  assert.ok(missingH1, "the fixture's missing headings are an issue group");
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.setViewportSize({ width: 1360, height: 1300 });
    await page.screenshot({ path: join(SHOTS, "ui-overview.png") });
    await page.setViewportSize({ width: 1360, height: 900 });
  }
});

test("Run AI analysis completes offline as a standard analysis and its report is listed", { skip }, async () => {
  await openOverview();
  // Every stage text the run shows, recorded in the page as it changes (a skipped stage's text
  // stands for a moment only); the final one says what completed.
  await page.evaluate(() => {
    const seen = (window.__runStages = []);
    new MutationObserver(() => {
      const text = document.querySelector(".overview-run-text > span")?.textContent ?? "";
      if (text && seen.at(-1) !== text) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole("button", { name: "Run AI analysis" }).click();
  if (SHOTS) {
    await page.getByRole("button", { name: "Analysis running…" }).waitFor();
    await page.screenshot({ path: join(SHOTS, "ui-overview-run.png") });
  }
  const stages = () => page.evaluate(() => window.__runStages);
  await waitFor("the run's end", async () => (await stages()).some((s) => s.startsWith("Standard analysis complete")), 240000, 250);
  const seen = await stages();
  assert.ok(seen.some((s) => /Skipped: .*not set up/.test(s)), seen.join("\n"));
  await page.getByRole("button", { name: "Run AI analysis" }).waitFor();
  await page.locator(".nav").getByRole("button", { name: "Reports" }).click();
  await page.getByRole("heading", { name: "Reports", exact: true }).waitFor({ timeout: 60000 });
  await page.locator("tbody tr").first().waitFor({ timeout: 60000 });
  assert.ok((await page.locator("tbody tr").count()) >= 1);
});
