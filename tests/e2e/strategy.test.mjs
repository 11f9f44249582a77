// Site Strategy and the content tools in Debian's Chromium with the real core behind the headless
// host and the real web service: a crawled loopback site with directories and near-duplicate
// pages gives its topical clusters, its conflicting pair and its orphan; a content draft is saved,
// reopened from the service and graded.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, listenOnLoopback, startSignedInWorkspace, crawlFromView } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

// Nothing links back to the home page, so it is the one orphan; the two solar guides differ by
// one word of their titles.
const PAGES = {
  "/": ["Pond supplies", ["/guides/solar-pumps", "/guides/solar-pumps-2026", "/guides/liners", "/tools/flow"]],
  "/guides/solar-pumps": ["Solar pond pumps buying guide", ["/guides/liners", "/tools/flow", "/guides/solar-pumps-2026"]],
  "/guides/solar-pumps-2026": ["Solar pond pumps buying guide 2026", ["/guides/solar-pumps"]],
  "/guides/liners": ["Pond liners installation", ["/guides/solar-pumps"]],
  "/tools/flow": ["Pump flow calculator", ["/guides/liners"]],
};

function fixtureSite() {
  return createServer((req, res) => {
    const entry = PAGES[(req.url ?? "/").split("?")[0]];
    if (!entry) {
      res.writeHead(404, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>Not found</title>");
      return;
    }
    const [title, links] = entry;
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body><h1>${title}</h1>${links.map((l) => `<a href="${l}">${l}</a>`).join(" ")}</body></html>`);
  });
}

let site;
let siteUrl;
let workspace;
let page;

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  workspace = await startSignedInWorkspace({ requireFrom: require, hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" } });
  ({ page } = workspace);
  await crawlFromView(page, siteUrl);
});

after(async () => {
  await workspace?.close();
  site?.close();
});

const figure = (label) => page.locator(".strategy-figures .panel").filter({ hasText: label }).locator("strong");

test("Site Strategy shows the crawl's clusters, its near-duplicate pair and its orphan", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Site Strategy" }).click();
  await page.getByRole("heading", { name: "Topical Map & Internal Links" }).waitFor({ timeout: 60000 });
  await page.locator(".strategy-figures").getByText("potential conflicts").waitFor();
  await page.waitForFunction(() => document.querySelector(".strategy-figures strong")?.textContent === "3", null, { timeout: 60000 });
  assert.equal(await figure("potential conflicts").textContent(), "1");
  assert.equal(await figure("orphan candidates").textContent(), "1");
  const map = page.locator(".data-table, table").filter({ hasText: "guides" }).first();
  await map.getByText("guides", { exact: true }).waitFor();
  await page.getByRole("cell", { name: /\/guides\/solar-pumps-2026/ }).first().waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-site-strategy.png"), fullPage: true });
  }
  // Without Google connected, the evidence button says what to set up.
  await page.getByRole("button", { name: "Load GSC evidence" }).click();
  await page.getByRole("alert").getByText(/Search Console property|not set up/).waitFor();
});

test("a content draft is saved, reopened from the service and graded", { skip }, async () => {
  await page.evaluate(() => window.localStorage.setItem("quillfen-active-view", "Content"));
  await page.reload();
  await page.getByRole("heading", { name: "AI Content Optimizer" }).waitFor({ timeout: 60000 });
  await page.getByLabel("Topic or primary keyword").fill("Solar pond pumps");
  const draft = "## Solar pond pumps buying guide\nSolar pond pumps move water without mains power. See https://example.org/study for the flow test.";
  await page.getByLabel("Draft").fill(draft);
  await page.getByRole("button", { name: "Save version" }).click();
  await page.getByText("Version saved").waitFor();
  await page.getByText(/brief · version 1 ·/).waitFor();
  // The crawl holds a page on the same topic: the draft may not leave yet.
  await page.locator(".content-gate.failed").filter({ hasText: "Cannibalization" }).getByText(/overlap: .*\/guides\/solar-pumps/).waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-content.png"), fullPage: true });
  await page.getByLabel("Draft").fill("");
  await page.locator(".content-documents").getByRole("button", { name: "Open", exact: true }).click();
  assert.equal(await page.getByLabel("Draft").inputValue(), draft);

  await page.evaluate(() => window.localStorage.setItem("quillfen-active-view", "Content Grade"));
  await page.reload();
  await page.getByRole("heading", { name: "Content Grade & Brand Voice" }).waitFor({ timeout: 60000 });
  await page.getByLabel("Target query").fill("solar pond pumps");
  await page.getByLabel("Draft").fill(draft);
  await page.locator(".grade-check.passed").filter({ hasText: "Cited evidence" }).waitFor();
  await page.locator(".grade-check.failed").filter({ hasText: "Answer-first passage" }).waitFor();
  await page.getByLabel("Required terms").fill("mains power");
  await page.getByRole("button", { name: "Save profile" }).click();
  await page.getByText("Brand voice profile saved.").waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-content-grade.png"), fullPage: true });
  await page.reload();
  await page.waitForFunction(() => document.querySelector("textarea")?.value === "mains power", null, { timeout: 60000 });
});
