// The results browser on a large stored crawl, in Debian's Chromium with the real core behind the
// headless host and the real web service. The crawls are made up by larkspan_seed_crawl through
// the storage layer, once for the file: a pair of 40-row crawls that differ in one title, then a
// crawl of 100,000 rows, which is the newest and the one the view opens on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { buildDir, freshDir, repo, startSignedInWorkspace, waitFor, browserTestSkip } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const SEED = join(buildDir, "tests", "e2e", "larkspan_seed_crawl");
const ROWS = 100000;
const skip = browserTestSkip({ also: [["the seeding tool", existsSync(SEED)]] });

let workspace;
let page;
let dataHome;
let projectId;
let big;
// Every load_crawl_page the page sends, in order.
const pageRequests = [];

const core = (name, args) => workspace.invoke(name, args);
const results = () => page.locator(".crawl-results");
const footer = () => results().locator(".data-table-footer > span").first();
const shownUrls = () => results().locator("tbody tr td.url-cell").allTextContents();

async function choose(selectLabel, option) {
  await page.getByRole("button", { name: selectLabel, exact: true }).click();
  const options = page.getByRole("listbox", { name: selectLabel }).getByRole("option");
  await (typeof option === "number" ? options.nth(option) : options.filter({ hasText: option }).first()).click();
}

// The next load_crawl_page sent after `action`, as the core received it.
async function sentAfter(action) {
  const before = pageRequests.length;
  await action();
  return waitFor("a page request", () => pageRequests.length > before && pageRequests.at(-1));
}

async function openSiteCrawl() {
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await results().waitFor({ timeout: 60000 });
}

const storedPage = (args) =>
  core("load_crawl_page", {
    crawlId: big.id, tab: "Internal", issueFilter: "all", query: "", sort: "", direction: "asc", segment: "all",
    offset: 0, limit: 10, ...args,
  });

before(async () => {
  if (skip) return;
  dataHome = freshDir();
  workspace = await startSignedInWorkspace({ requireFrom: require, hostEnv: { XDG_DATA_HOME: dataHome } });
  ({ page } = workspace);
  projectId = await waitFor("the selected project", () => core("load_selected_project", {}));
  execFileSync(SEED, ["--project", projectId, "--rows", String(ROWS), "--pair", "40", "--seed", "7"], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "ignore", "inherit"],
  });
  // The host closes connections idle for seconds; the first call after the seeding may meet the
  // closed one, and a listing is safe to ask again.
  const views = () => core("list_crawl_views", { projectId });
  [big] = await views().catch(views);
  assert.equal(big.urlCount, ROWS);
  page.on("request", (request) => {
    if (request.url().endsWith("/invoke/load_crawl_page")) pageRequests.push(JSON.parse(request.postData() ?? "{}"));
  });
  await openSiteCrawl();
});

after(async () => {
  await workspace?.close();
  // The seeded database is about a gigabyte.
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
});

test("tab counts, the issue breakdown, an issue, the detail sort and a search follow the core", { skip }, async () => {
  const { tabCounts, tabIssueCounts, issueSummaries, issueCount } = big.facets;
  const strip = await results().getByRole("tab").evaluateAll((tabs) =>
    tabs.map((t) => ({
      tab: t.children[0].textContent,
      count: Number(t.children[1].textContent),
      warning: t.querySelector(".crawl-tab-warning")?.getAttribute("aria-label") ?? null,
    })),
  );
  assert.equal(strip.length, 24);
  for (const { tab, count, warning } of strip) {
    assert.equal(count, tabCounts[tab] ?? 0, tab);
    // Internal lists every URL: its issues are the crawl's.
    const issues = tab === "Internal" ? issueCount : tabIssueCounts[tab];
    assert.equal(warning, issues ? `${issues} ${issues === 1 ? "URL" : "URLs"} with issues` : null, tab);
  }
  assert.equal(tabCounts.Internal, ROWS);

  await results().getByRole("tab", { name: /^Page Titles/ }).click();
  const breakdown = page.getByLabel("Page Titles issue breakdown");
  const types = issueSummaries["Page Titles"];
  assert.ok(types.length >= 3, "the seeded crawl has several title findings");
  await breakdown.getByText(`${tabIssueCounts["Page Titles"]} URLs with issues`).waitFor();
  await breakdown.getByText(`${types.length} issue types detected`).waitFor();
  const buttons = await breakdown.getByRole("button").allTextContents();
  assert.deepEqual(buttons, [`All issues ${tabIssueCounts["Page Titles"]}`, ...types.slice(0, 10).map((t) => `${t.label} ${t.count}`)]);

  const issue = types[1];
  const asked = await sentAfter(() => breakdown.getByRole("button", { name: `${issue.label} ${issue.count}` }).click());
  assert.deepEqual([asked.tab, asked.issueFilter, asked.offset], ["Page Titles", issue.label, 0]);
  await waitFor("the issue's total", async () => (await footer().textContent()) === `1–10 of ${issue.count}`);

  // The detail column sorts in the core, which keeps stored order for it.
  const sorted = await sentAfter(() => results().getByRole("button", { name: "Sort by Title" }).click());
  assert.deepEqual([sorted.sort, sorted.direction], ["detail", "asc"]);
  const stored = await storedPage({ tab: "Page Titles", issueFilter: issue.label });
  await waitFor("the stored order", async () => JSON.stringify(await shownUrls()) === JSON.stringify(stored.rows.map((r) => r.url)));
  const titles = stored.rows.map((r) => r.title);
  assert.notDeepEqual(titles, [...titles].sort(), "stored order is not the titles' order");

  // A search from a later page starts again on page 1.
  await results().getByRole("button", { name: "Next page" }).click();
  await results().getByRole("button", { name: "Next page" }).click();
  await waitFor("page 3", async () => (await footer().textContent()).startsWith("21–30 of"));
  const searched = await sentAfter(() => results().getByLabel("Search page titles…").fill("lantern"));
  assert.deepEqual([searched.query, searched.offset], ["lantern", 0]);
  const expected = await storedPage({ tab: "Page Titles", issueFilter: issue.label, query: "lantern", sort: "detail" });
  assert.ok(expected.total > 10 && expected.total < issue.count);
  await waitFor("the search's first page", async () => (await footer().textContent()) === `1–10 of ${expected.total}`);
});

test("an unknown handed-over tab opens on Internal and the key is removed", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
  await page.evaluate(() => window.sessionStorage.setItem("crawl-review-tab", "Bogus"));
  await openSiteCrawl();
  await waitFor("the Internal tab", async () => (await results().getByRole("tab", { selected: true }).textContent()).startsWith("Internal"));
  assert.equal(await page.evaluate(() => window.sessionStorage.getItem("crawl-review-tab")), null);
});

test("a saved segment filters the loaded page, and deleting it returns to all resources", { skip }, async () => {
  // A section that some rows of the first page are in and some are not.
  const whole = await storedPage({});
  const section = new URL(whole.rows[0].url).pathname.split("/")[1];
  const matching = whole.rows.map((r) => r.url).filter((url) => url.includes(`/${section}/`));
  assert.ok(matching.length < whole.rows.length);

  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  await page.getByLabel("Segment name").fill("One section");
  await page.getByLabel("Segment value").fill(`/${section}/`);
  await page.getByRole("button", { name: "Save segment" }).click();
  await page.getByRole("button", { name: "Delete One section" }).waitFor();

  const asked = await sentAfter(() => choose("Crawl segment", "One section"));
  assert.match(asked.segment, /^custom-\d+$/);
  // The core pages the whole tab; the view keeps the page's matching rows.
  await waitFor("the segment's rows", async () => JSON.stringify(await shownUrls()) === JSON.stringify(matching));
  assert.equal(await footer().textContent(), `1–10 of ${ROWS}`);

  await page.getByRole("button", { name: "Delete One section" }).click();
  await waitFor("all resources", async () => (await page.getByRole("button", { name: "Crawl segment", exact: true }).textContent()).includes("All resources"));
  await waitFor("the whole page", async () => (await shownUrls()).length === 10);
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
});

test("a baseline that differs in one title shows 0 Added, 0 Removed, 1 Changed", { skip }, async () => {
  // History, newest first: the large crawl, then the pair's retitled crawl, then its baseline.
  await choose("Crawl history", 1);
  await waitFor("the 40-row crawl", async () => (await footer().textContent()) === "1–10 of 40");
  await choose("Comparison crawl", 1);
  const counts = results().locator(".comparison-counts");
  await counts.waitFor();
  assert.deepEqual(await counts.locator("span").allTextContents(), ["0 Added", "0 Removed", "1 Changed"]);
});
