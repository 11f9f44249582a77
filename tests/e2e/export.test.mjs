// The export routine in Debian's Chromium with the real core behind the headless host and the
// real web service: the project "Acme Shop" is given an export folder in the Projects view, a
// loopback site is crawled, and the results browser's page-evidence export lands in that folder
// under the project's slug with the crawl's rows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { readFileSync, readdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { freshDir, repo, startSignedInWorkspace, waitFor, browserTestSkip, listenOnLoopback } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const PAGES = 6;

let site;
let siteUrl;
let folder;
let workspace;
let page;

const core = (name, args) => workspace.invoke(name, args);

// A home page linking to a few pages; one title carries a quote and a comma, which the CSV must
// keep inside one cell.
function fixtureSite() {
  return createServer((req, res) => {
    const n = req.url === "/" ? 0 : Number((req.url ?? "").slice(2)) || 0;
    const links = n === 0 ? Array.from({ length: PAGES }, (_, i) => `<a href="/p${i + 1}">p${i + 1}</a>`).join(" ") : "";
    const title = n === 3 ? `Say "hi", then go` : `Page ${n}`;
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><title>${title}</title></head><body><h1>Page ${n}</h1>${links}</body></html>`);
  });
}

// The cells of one CSV line as the export writes it: every cell quoted, quotes doubled.
function csvCells(line) {
  const cells = [];
  const cell = /"((?:[^"]|"")*)"(,|$)/y;
  for (let m; (m = cell.exec(line)); ) {
    cells.push(m[1].replace(/""/g, '"'));
    if (m[2] === "") break;
  }
  return cells;
}

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  folder = join(freshDir("larkspan-exports-"), "Acme exports");
  // The folder dialog of the Projects view answers this folder.
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    projectName: "Acme Shop",
    projectUrl: "https://acme.example",
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_DIALOG_ANSWER: folder },
  });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  site?.close();
});

test("a page-evidence export of Acme Shop lands in its export folder with the crawl's rows", { skip }, async () => {
  const projectId = await core("load_selected_project", {});
  await page.getByRole("button", { name: "Configure Acme Shop" }).click();
  await page.getByRole("switch").check();
  await page.getByRole("button", { name: "Choose folder" }).click();
  await waitFor("the chosen folder", async () => (await page.getByLabel("Export directory").inputValue()) === folder);
  await page.getByRole("button", { name: "Save project settings" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assert.deepEqual(await core("load_project_export_settings", { projectId }), { saveToDirectory: true, directory: folder });

  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  const startUrl = page.getByLabel("Start URL");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === "https://acme.example");
  await startUrl.fill(siteUrl);
  await page.getByRole("button", { name: "Start crawl" }).click();
  // The results browser shows the live page at once; the stored crawl comes with the history.
  await page.getByRole("button", { name: "Crawl history" }).waitFor({ timeout: 120000 });

  await page.getByRole("button", { name: "Bulk export report" }).click();
  await page.getByRole("option", { name: /All page evidence/ }).click();
  await page.getByRole("button", { name: "Bulk export", exact: true }).click();
  await page.getByRole("menuitem", { name: "CSV" }).click();
  const name = "acme-shop-velmora-seo-crawl-all-pages.csv";
  const path = join(folder, name);
  const notice = page.getByText(`Export completed successfully — saved to ${path}`);
  await notice.waitFor();
  assert.deepEqual(readdirSync(folder), [name]);

  // The byte-order mark tells spreadsheet programs that the file is UTF-8.
  const text = readFileSync(path, "utf8");
  assert.equal(text[0], "\uFEFF");
  const [header, ...lines] = text.slice(1).split("\n");
  assert.deepEqual(csvCells(header).slice(0, 4), ["URL", "Status", "Content Type", "Title"]);
  const stored = await core("load_latest_crawl", { projectId });
  const rows = lines.map(csvCells);
  assert.deepEqual(
    rows.map((cells) => cells[0]).sort(),
    stored.map((row) => row.url).sort(),
  );
  assert.equal(rows.length, PAGES + 1);
  for (const cells of rows) assert.equal(cells.length, csvCells(header).length);
  assert.equal(rows.find((cells) => cells[0] === `${siteUrl}p3`)[3], `Say "hi", then go`);
});

test("the XLS export of the same crawl is a workbook with typed numbers and a frozen header", { skip }, async () => {
  await page.getByRole("button", { name: "Bulk export report" }).click();
  await page.getByRole("option", { name: /All page evidence/ }).click();
  await page.getByRole("button", { name: "Bulk export", exact: true }).click();
  await page.getByRole("menuitem", { name: "XLS" }).click();
  const path = join(folder, "acme-shop-velmora-seo-crawl-all-pages.xlsx");
  await page.getByText(`Export completed successfully — saved to ${path}`).waitFor();

  // Read as a spreadsheet program reads it (Debian's Python with openpyxl).
  const report = JSON.parse(
    execFileSync("/usr/bin/python3", [join(repo, "tests", "fixtures", "spreadsheet", "read_xlsx.py"), path], { encoding: "utf8" }),
  );
  assert.equal(report.frozen, "A2");
  assert.equal(report.rows, PAGES + 2);
  assert.equal(report.boldHeader, true);
  const [header, ...rows] = report.cells;
  assert.deepEqual(header.slice(0, 2), [["str", "URL"], ["str", "Status"]]);
  for (const row of rows) assert.deepEqual(row[1], ["int", 200]);
  assert.deepEqual(
    rows.find((row) => row[0][1] === `${siteUrl}p3`)[3],
    ["str", `Say "hi", then go`],
  );
});
