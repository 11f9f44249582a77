// The crawl results browser in Debian's Chromium with the real core behind the headless host and
// the real web service: a finished crawl of a loopback site browsed by tab and issue. The network
// and login settings have their own run (network.test.mjs).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, waitFor, browserTestSkip, chainSite, openSiteWorkspace, closeSiteWorkspace, crawlFromView } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;
const PAGES = 30;

let site;
let siteUrl;
let workspace;
let page;

const core = (name, args) => workspace.invoke(name, args);

// Every fifth page has no H1.
const fixtureSite = () => chainSite({ pages: PAGES, delayMs: 5, withH1: (n) => n % 5 !== 4 });

before(async () => {
  if (skip) return;
  ({ site, siteUrl, workspace, page } = await openSiteWorkspace(fixtureSite(), require));
});

after(() => closeSiteWorkspace({ workspace, site }));

const shot = async (name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name), fullPage: true });
};

test("a finished crawl is browsed by tab and issue", { skip }, async () => {
  // The results browser shows the live page at once; the stored crawl comes with the history.
  await crawlFromView(page, siteUrl);
  const projectId = await core("load_selected_project", {});
  const [view] = await core("list_crawl_views", { projectId });
  const h1Tab = page.getByRole("tab", { name: /^H1/ });
  assert.match(await h1Tab.textContent(), new RegExp(`^H1${view.facets.tabCounts.H1 ?? 0}`));
  await h1Tab.click();
  const breakdown = page.getByLabel("H1 issue breakdown");
  await breakdown.getByText(`${view.facets.tabIssueCounts.H1} URLs with issues`).waitFor();
  const first = view.facets.issueSummaries.H1[0];
  await breakdown.getByRole("button", { name: `${first.label} ${first.count}` }).click();
  await page.locator(".crawl-results tbody tr").first().waitFor();
  await waitFor("the issue's rows", async () => (await page.locator(".crawl-results tbody tr").count()) === Math.min(10, first.count));
  await shot("ui-results-browser.png");
});
