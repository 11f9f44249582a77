// The issue backlog ("AI Analysis") in Debian's Chromium with the real core behind the headless
// host and the real web service, on a crawled loopback site with three known problems: a page
// without an H1, a page whose title is too short and a broken link. The site's pages can be fixed
// while the test runs, so a retest sees the live change.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { repo, waitFor, browserTestSkip, freshDir, listenOnLoopback, startSignedInWorkspace, crawlFromView } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

const words = Array.from({ length: 240 }, (_, i) => `word${i % 37}`).join(" ");
const fixture = { h1Fixed: false };

// Every page is clean apart from the known problems, so the backlog holds only them and what
// the site as a whole lacks.
function sitePage(origin, path, { title, h1 = `Heading of ${path}`, links = [] }) {
  const anchors = links.map((l) => `<a href="${l}">${l}</a>`).join(" ");
  return (
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>` +
    `<meta name="description" content="A page description of the fixture site that is long enough to be a real search snippet.">` +
    `<meta name="viewport" content="width=device-width, initial-scale=1">` +
    `<link rel="canonical" href="${origin}${path}">` +
    `<script type="application/ld+json">{"@context":"https://schema.org","@type":"WebPage","name":"Fixture"}</script>` +
    `</head><body>${h1 ? `<h1>${h1}</h1>` : ""}<h2>Section</h2><p>${words}</p>${anchors}</body></html>`
  );
}

function fixtureSite() {
  return createServer((req, res) => {
    const origin = `http://${req.headers.host}`;
    const path = (req.url ?? "/").split("?")[0];
    const pages = {
      "/": { title: "Fixture home page of the issue backlog site", links: ["/no-h1", "/short", "/gone", "/about"] },
      "/about": { title: "About the fixture site and its issue backlog", links: ["/"] },
      "/no-h1": { title: "A page that is missing its primary heading", h1: fixture.h1Fixed ? "Now it has one" : "", links: ["/"] },
      "/short": { title: "Short", links: ["/"] },
    };
    const entry = pages[path];
    if (!entry) {
      res.writeHead(404, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>Not found</title><p>Not found</p>");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(sitePage(origin, path, entry));
  });
}

let site;
let siteUrl;
let workspace;
let page;
let projectId;
const exportPath = join(freshDir("larkspan-issues-export-"), "report.html");
const core = (name, args) => workspace.invoke(name, args);

// A window tall enough for the whole backlog: a full-page picture would repeat the fixed
// sidebar and top bar over the scrolled content.
const shot = async (name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.setViewportSize({ width: 1360, height: 1500 });
  await page.screenshot({ path: join(SHOTS, name) });
  await page.setViewportSize({ width: 1360, height: 900 });
};

async function openAnalysis() {
  await page.locator(".nav").getByRole("button", { name: "AI Analysis" }).click();
  await page.getByRole("heading", { name: "Optimization backlog" }).waitFor({ timeout: 60000 });
  // All groups on one page.
  const table = page.locator(".issues-table");
  await table.getByRole("button", { name: "Rows per page", exact: true }).click();
  await page.getByRole("listbox", { name: "Rows per page" }).getByRole("option", { name: "100", exact: true }).click();
  return table;
}

// The backlog's rows as shown: [title, priority].
const shownRows = (table) =>
  table.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [tr.querySelector(".issue-cell strong")?.textContent, Number(tr.cells[4]?.textContent)]));

const rowOf = (table, title) => table.locator("tbody tr").filter({ has: page.locator(".issue-cell strong", { hasText: new RegExp(`^${title}$`) }) });

async function reloadAnalysis() {
  await page.reload();
  await page.getByRole("heading", { name: "Optimization backlog" }).waitFor({ timeout: 60000 });
  return page.locator(".issues-table");
}

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_DIALOG_ANSWER: exportPath },
  });
  ({ page } = workspace);
  projectId = await core("load_selected_project", {});
  await crawlFromView(page, siteUrl);
});

after(async () => {
  await workspace?.close();
  site?.close();
});

test("the backlog lists the site's known problems in priority order", { skip }, async () => {
  const table = await openAnalysis();
  const [crawl] = await core("list_crawls", { projectId });
  const stored = crawl.issueGroups.map((g) => [g.title, g.priority]);
  await waitFor("every stored group", async () => (await shownRows(table)).length === stored.length);
  const shown = await shownRows(table);
  const priorities = shown.map(([, p]) => p);
  assert.deepEqual(priorities, [...priorities].sort((a, b) => b - a));
  assert.deepEqual(new Set(shown.map(([t]) => t)), new Set(stored.map(([t]) => t)));
  for (const known of ["Missing H1", "Too short", "4xx client error"]) assert.ok(shown.some(([t]) => t === known), known);
  const h1 = crawl.issueGroups.find((g) => g.id === "H1::Missing H1");
  assert.deepEqual(h1.urls, [`${siteUrl}no-h1`]);
  await shot("ui-ai-analysis.png");
});

test("an ignored group stays ignored after a reload, and a restored one comes back", { skip }, async () => {
  let table = await openAnalysis();
  await rowOf(table, "Missing H1").getByRole("button", { name: "Ignore issue" }).click();
  await page.getByText("Issue ignored and removed from the dashboard.").waitFor();
  await rowOf(table, "Missing H1").waitFor({ state: "detached" });

  table = await reloadAnalysis();
  assert.equal(await rowOf(table, "Too short").count(), 1);
  assert.equal(await rowOf(table, "Missing H1").count(), 0);
  await page.getByRole("button", { name: "Issue status" }).click();
  await page.getByRole("option", { name: "Ignored issues" }).click();
  const ignored = rowOf(table, "Missing H1");
  await ignored.getByText("Ignored", { exact: true }).waitFor();
  await ignored.getByRole("button", { name: "Restore issue" }).click();
  await page.getByText("Issue restored to the active backlog.").waitFor();

  table = await reloadAnalysis();
  await rowOf(table, "Missing H1").getByText(/^(New|Persistent)$/).waitFor();
  const [crawl] = await core("list_crawls", { projectId });
  assert.equal(crawl.issueGroups.find((g) => g.id === "H1::Missing H1").status, "active");
});

test("Open affected pages lands on Site Crawl with that issue filtered", { skip }, async () => {
  const table = await openAnalysis();
  await rowOf(table, "Missing H1").getByRole("button", { name: "Open affected pages" }).click();
  await page.getByRole("heading", { name: "Site Crawl" }).waitFor();
  await page.getByRole("tab", { name: /^Issue Pages/, selected: true }).waitFor({ timeout: 60000 });
  const active = page.locator(".crawl-issue-filters button.active");
  await waitFor("the handed-over issue", async () => /^H1: Missing H1 1$/.test((await active.textContent().catch(() => "")) ?? ""));
  const results = page.locator(".crawl-results tbody tr");
  await waitFor("the issue's one page", async () => (await results.count()) === 1 && (await results.first().textContent()).includes("/no-h1"));
});

test("the backlog's HTML report holds every group and runs no script from page text", { skip }, async () => {
  // A finding whose name came from page text, markup and quotes included.
  const hostile = `<script>window.__ranFromReport = true</script> "quoted" title`;
  await core("sync_analysis_findings", {
    projectId,
    findings: [{ source: "AI · Content Quality", name: hostile, severity: "High", fix: "Rewrite <b>it</b>.", urls: [`${siteUrl}about`] }],
  });
  await page.reload();
  await openAnalysis();
  await page.getByText(hostile, { exact: true }).waitFor();
  await page.getByRole("button", { name: "Export all" }).click();
  await page.getByRole("menuitem", { name: "HTML" }).click();
  await page.getByText(/Export completed successfully/).waitFor();

  const [crawl] = await core("list_crawls", { projectId });
  const html = readFileSync(exportPath, "utf8");
  const report = await workspace.context.newPage();
  try {
    await report.goto(`file://${exportPath}`);
    assert.equal(await report.evaluate(() => window.__ranFromReport), undefined);
    assert.equal(await report.locator("script").count(), 0);
    assert.equal(await report.locator("section[id^=issue-]").count(), crawl.issueGroups.length);
    assert.equal(await report.locator("#contents li").count(), crawl.issueGroups.length);
    const heading = await report.locator("section h2").filter({ hasText: "quoted" }).textContent();
    assert.equal(heading.replace(/^\d+/, ""), `AI · Content Quality: ${hostile}`);
  } finally {
    await report.close();
  }
  assert.ok(html.includes("&lt;script&gt;window.__ranFromReport"));
});

test("a fixed page retests as Fixed and the group leaves the backlog", { skip }, async () => {
  fixture.h1Fixed = true;
  const table = await openAnalysis();
  await rowOf(table, "Missing H1").getByRole("button", { name: "Recheck" }).click();
  const dialog = page.getByRole("dialog", { name: "Missing H1" });
  await dialog.getByRole("button", { name: "Run again" }).waitFor({ timeout: 60000 });
  await dialog.locator("li.fixed").getByText(`${siteUrl}no-h1`).waitFor();
  assert.equal(await dialog.getByText("1 Fixed").count(), 1);
  await dialog.getByRole("button", { name: "Close retest results" }).click();
  await rowOf(table, "Missing H1").waitFor({ state: "detached" });
  const [crawl] = await core("list_crawls", { projectId });
  assert.equal(crawl.issueGroups.some((g) => g.id === "H1::Missing H1"), false);
});
