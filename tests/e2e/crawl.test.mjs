// The Site Crawl workspace in Debian's Chromium with the real core behind the headless host and
// the real web service: a crawl of a slow loopback site started, paused, resumed and stopped; a
// configuration profile archived and restored; a redirecting row opened in the inspector.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, waitFor, browserTestSkip, chainSite, openSiteWorkspace, closeSiteWorkspace, startCrawlFromView } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;
const PAGES = 80;

let site;
let siteUrl;
let workspace;
let page;

const core = (name, args) => workspace.invoke(name, args);

// Each answer is slowed so the crawl lasts long enough to be paused.
const fixtureSite = () => chainSite({ pages: PAGES, delayMs: 250 });

before(async () => {
  if (skip) return;
  ({ site, siteUrl, workspace, page } = await openSiteWorkspace(fixtureSite(), require));
});

after(() => closeSiteWorkspace({ workspace, site }));

const shot = async (name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name) });
};

// One part of the page: from the top of `from` to the bottom of `to`, across the content area.
const shotOfPart = async (name, from, to = from) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  const area = await page.locator(".content-area").boundingBox();
  const top = await from.boundingBox();
  const bottom = await to.boundingBox();
  await page.screenshot({ path: join(SHOTS, name), clip: { x: area.x, y: top.y - 12, width: area.width, height: bottom.y + bottom.height - top.y + 24 } });
};

test("a crawl runs live, pauses, resumes and stops into a stored crawl; a row opens in the inspector", { skip }, async () => {
  await startCrawlFromView(page, siteUrl);
  const status = page.locator(".crawl-progress[role=status]");
  await status.waitFor().catch(async (e) => {
    await page.screenshot({ path: "/tmp/lk-crawl-fail.png" });
    throw e;
  });
  await page.locator(".crawl-results tbody tr").first().waitFor({ timeout: 60000 }).catch(async (e) => {
    await page.screenshot({ path: "/tmp/lk-crawl-fail.png" });
    throw e;
  });
  await shot("ui-crawl-running.png");
  await status.getByRole("button", { name: "Pause" }).click();
  await page.getByText("Crawl paused").waitFor();
  assert.equal((await core("get_crawl_job", { projectId: await core("load_selected_project", {}) })).state, "paused");

  // The redirecting address is a row of the live page; its inspector follows the chain afresh.
  await page.locator(".crawl-results").getByRole("button", { name: "Rows per page", exact: true }).click();
  await page.getByRole("listbox", { name: "Rows per page" }).getByRole("option", { name: "100", exact: true }).click();
  const oldRow = page.locator(".crawl-results tbody tr", { hasText: `${siteUrl}old` });
  await oldRow.waitFor({ timeout: 60000 });
  await oldRow.click();
  const panel = page.getByRole("dialog", { name: "URL detail inspector" });
  // /old → /moved → /p1: two redirects before the answer.
  await panel.getByText(/^Redirect chain \(([2-9]|\d\d)\)$/).waitFor({ timeout: 60000 });
  await shot("ui-crawl-inspector.png");
  // Escape closes the inspector, as it closes every panel, dialog and menu.
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Resume" }).click();
  await page.getByText("Crawling", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Stop" }).click();
  await status.waitFor({ state: "detached" });
  const history = page.getByRole("button", { name: "Crawl history" });
  await history.waitFor({ timeout: 60000 });
  // A stopped crawl holds what was fetched until the stop, and the history says so.
  assert.match(await history.textContent(), /^\d+ URLs \(partial\)$/);
  const projectId = await core("load_selected_project", {});
  const stored = await core("list_crawl_views", { projectId });
  assert.equal(stored.length, 1);
  assert.equal(stored[0].partial, true);
  assert.equal(await history.textContent(), `${stored[0].urlCount} URLs (partial)`);
  // The same results browser now pages the stored crawl: the search box is back and the pager
  // counts the stored rows.
  const results = page.locator(".crawl-results");
  await results.getByRole("searchbox").waitFor();
  // Ctrl+F finds in the table on screen, wherever the focus was.
  await page.getByRole("button", { name: "Crawl history" }).focus();
  await page.keyboard.press("Control+f");
  assert.equal(await results.getByRole("searchbox").evaluate((field) => field === document.activeElement), true);
  await waitFor("the stored total", async () => (await results.locator(".data-table-footer > span").first().textContent()).endsWith(` of ${stored[0].urlCount}`));
});

test("a configuration profile is archived without secrets and restored", { skip }, async () => {
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  const redirects = page.getByLabel("Maximum redirect hops");
  await redirects.fill("7");
  await page.getByLabel("Custom request headers").fill("Authorization: Bearer secret");
  await page.getByPlaceholder("Configuration profile name").fill("Seven hops");
  await shot("ui-crawl-form.png");
  if (SHOTS) {
    // The start bar with the keyboard's focus on its first menu, so the focus ring shows too.
    await page.getByLabel("Start URL").focus();
    await page.keyboard.press("Tab");
    await page.evaluate(() => window.scrollTo(0, 0));
    await shotOfPart("ui-crawl-bar.png", page.locator(".crawl-view .page-header"), page.locator(".crawl-bar"));
    // Tall enough for the whole panel, so the picture has no top bar across it.
    await page.setViewportSize({ width: 1360, height: 3200 });
    await page.locator(".crawl-advanced").screenshot({ path: join(SHOTS, "ui-crawl-options.png") });
    await page.setViewportSize({ width: 1360, height: 900 });
  }
  await page.getByRole("button", { name: "Archive current configuration" }).click();
  await page.getByRole("button", { name: "Saved crawl configuration" }).filter({ hasText: "Seven hops" }).waitFor();
  const projectId = await core("load_selected_project", {});
  const [profile] = await core("list_crawl_config_profiles", { projectId });
  const config = JSON.parse(profile.configJson);
  assert.equal(config.maxRedirects, 7);
  for (const key of ["cookies", "loginFields", "customHeaders", "proxyUrl"]) assert.equal(key in config, false);
  assert.equal(profile.configJson.includes("secret"), false);

  await redirects.fill("12");
  await page.getByRole("button", { name: "Saved crawl configuration" }).click();
  await page.getByRole("option", { name: /Seven hops/ }).click();
  assert.equal(await redirects.inputValue(), "7");
});
