// Reports in Debian's Chromium with the real core behind the headless host and the real web
// service: a report built from a crawled loopback site whose page text carries markup, shown in a
// frame that runs no script, written through the export routine, and deleted.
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
const HOSTILE = `<script>window.__ranFromReport = true</script> "quoted"`;

function fixtureSite() {
  return createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    if (path !== "/" && path !== "/no-h1") {
      res.writeHead(404, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>Not found</title><p>Not found</p>");
      return;
    }
    // The page title is markup as text: the report must keep it text.
    const title = path === "/" ? "Fixture home of the reports site" : HOSTILE.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    const h1 = path === "/" ? "<h1>Home</h1>" : "";
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>${title}</title></head><body>${h1}<a href="/no-h1">x</a> <a href="/gone">y</a></body></html>`);
  });
}

let site;
let siteUrl;
let workspace;
let page;
const exportPath = join(freshDir("larkspan-reports-export-"), "report.html");

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_DIALOG_ANSWER: exportPath },
  });
  ({ page } = workspace);
  await crawlFromView(page, siteUrl);
});

after(async () => {
  await workspace?.close();
  site?.close();
});

test("a generated report is listed, previewed without script, downloaded and deleted", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Reports" }).click();
  await page.getByRole("heading", { name: "Reports", exact: true }).waitFor({ timeout: 60000 });
  await page.getByText("0 reports").waitFor();
  await page.getByRole("button", { name: "Generate report" }).click();
  await page.getByText("Evidence report generated. You can now open or download it.").waitFor({ timeout: 60000 });
  const row = page.locator("tbody tr").filter({ hasText: "SEO Evidence Report" });
  await row.waitFor();
  const name = (await row.locator("strong").first().textContent()).trim();

  await row.getByRole("button", { name: `Open ${name}` }).click();
  const frameElement = page.locator(`iframe[title="${name}"]`);
  await frameElement.waitFor();
  assert.equal(await frameElement.getAttribute("sandbox"), "");
  const frame = page.frameLocator(`iframe[title="${name}"]`);
  // The 404 answer has no H1 either, but it is not a page missing one: only /no-h1 is listed.
  await frame.getByRole("heading", { name: "Missing H1 (1)" }).waitFor();
  await frame.getByRole("heading", { name: "Non-success responses (1)" }).waitFor();
  // The page has no audit finding, so its title is its evidence.
  await frame.getByText(HOSTILE).first().waitFor();
  assert.equal(await frame.locator("script").count(), 0);
  assert.equal(await page.evaluate(() => window.__ranFromReport), undefined);
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-reports.png") });
  }

  await page.getByRole("dialog", { name }).getByRole("button", { name: "Download", exact: true }).click();
  await page.getByText(/Export completed successfully/).waitFor();
  const html = readFileSync(exportPath, "utf8");
  assert.ok(html.includes("&lt;script&gt;window.__ranFromReport = true&lt;/script&gt; &quot;quoted&quot;"));
  assert.ok(!html.includes("<script"));
  await page.getByRole("button", { name: "Close report" }).click();

  page.once("dialog", (dialog) => void dialog.accept());
  await row.getByRole("button", { name: `Delete ${name}` }).click();
  await page.getByText("0 reports").waitFor();
  await waitFor("the report leaves the list", async () => (await row.count()) === 0);
});
