// The results browser's views of the whole crawl, in Debian's Chromium with the real core behind
// the headless host: the URL inspector finds a page's incoming links among every row of the
// stored crawl (not the ten rows on screen) and shows the final response's headers, and the
// "Current table" export writes every row of an issue filter, not the page shown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { freshDir, repo, startSignedInWorkspace, waitFor, browserTestSkip, listenOnLoopback, crawlFromView } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const PAGES = 20;
const WITHOUT_H1 = 15; // /a1 to /a15
const LINKING = 7; // /a1 to /a7 link to /target, and so does the home page

let site;
let siteUrl;
let exportPath;
let workspace;
let page;

const core = (name, args) => workspace.invoke(name, args);

// The home page links to /a1 ... /a20 and /target; the first pages link to /target too.
function fixtureSite() {
  return createServer((req, res) => {
    const path = req.url ?? "/";
    if (path === "/target") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "X-Fixture": "target page" });
      res.end("<!doctype html><html><head><title>Target</title></head><body><h1>Target</h1></body></html>");
      return;
    }
    const n = path === "/" ? 0 : Number(path.slice(2)) || 0;
    const links =
      n === 0
        ? [...Array.from({ length: PAGES }, (_, i) => `<a href="/a${i + 1}">a${i + 1}</a>`), `<a href="/target">target</a>`]
        : n <= LINKING
          ? [`<a href="/target">target</a>`]
          : [];
    const h1 = n >= 1 && n <= WITHOUT_H1 ? "" : `<h1>Page ${n}</h1>`;
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><title>Page ${n}</title></head><body>${h1}${links.join(" ")}</body></html>`);
  });
}

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  exportPath = join(freshDir("larkspan-current-"), "current.csv");
  // The save dialog answers this path.
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_DIALOG_ANSWER: exportPath },
  });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  site?.close();
});

test("the inspector and the current-table export see the whole stored crawl", { skip }, async () => {
  // The results browser shows the live page at once; the stored crawl comes with the history.
  await crawlFromView(page, siteUrl);
  const projectId = await core("load_selected_project", {});
  const [view] = await core("list_crawl_views", { projectId });
  assert.equal(view.partial, false);
  const rows = page.locator(".crawl-results tbody tr");

  // The inspector: /target alone on screen after a search, linked from eight rows of the crawl.
  await page.getByLabel("Search internal…").fill("target");
  await waitFor("the searched row", async () => (await rows.count()) === 1);
  const target = `${siteUrl}target`;
  const [stored] = (
    await core("load_crawl_page", { crawlId: view.id, tab: "Internal", issueFilter: "all", query: "target", sort: "", direction: "", segment: "", offset: 0, limit: 10 })
  ).rows;
  assert.equal(stored.url, target);
  assert.equal(stored.inlinks, LINKING + 1);
  await page.getByText(target, { exact: true }).first().click();
  const panel = page.getByRole("dialog", { name: "URL detail inspector" });
  await panel.getByRole("heading", { name: `Incoming links (${stored.inlinks})` }).waitFor();
  const from = await panel.locator(".inspector-section", { hasText: "Incoming links" }).locator("dd").allTextContents();
  assert.deepEqual(from.sort(), [siteUrl, ...Array.from({ length: LINKING }, (_, i) => `${siteUrl}a${i + 1}`)].sort());
  const headers = panel.locator(".inspector-section", { hasText: "Response headers" });
  await headers.getByText("X-Fixture").waitFor();
  assert.equal(await headers.locator("dt", { hasText: "X-Fixture" }).locator("xpath=following-sibling::dd[1]").textContent(), "target page");
  await panel.getByRole("button", { name: "Close" }).click();
  await page.getByLabel("Search internal…").fill("");

  // "Current table" of the H1 tab's "Missing H1": fifteen rows, ten on screen.
  await page.getByRole("tab", { name: /^H1/ }).click();
  const breakdown = page.getByLabel("H1 issue breakdown");
  await breakdown.getByRole("button", { name: `Missing H1 ${WITHOUT_H1}` }).click();
  await waitFor("the first page of the filter", async () => (await rows.count()) === 10);
  await page.getByRole("button", { name: "Bulk export", exact: true }).click();
  await page.getByRole("menuitem", { name: "CSV" }).click();
  await page.getByText(`Export completed successfully — saved to ${exportPath}`).waitFor();
  const [header, ...lines] = readFileSync(exportPath, "utf8").trim().split("\n");
  assert.match(header, /^"URL","Status"/);
  assert.equal(lines.length, WITHOUT_H1);
  const urls = lines.map((line) => line.slice(1, line.indexOf('"', 1))).sort();
  assert.deepEqual(urls, Array.from({ length: WITHOUT_H1 }, (_, i) => `${siteUrl}a${i + 1}`).sort());
});
