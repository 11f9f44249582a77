// The tools on a project whose site is on this machine, without ALLOW_PRIVATE_OUTBOUND: once
// Site Crawl's question allowed the site, the URL inspector, Agent Readiness and Performance
// (Lighthouse through the real renderer service) reach it, each request carrying the
// application's User-Agent; another private address is refused with the text that says where
// the permission is given, and never asked.
//
// This file starts a renderer service of its own on a free port and points the core at it
// (LARKSPAN_RENDERER), so it never meets another file's renderer or a developer's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { repo, allowLocalSite, browserTestSkip, startRenderer, listenOnLoopback, start, startSignedInWorkspace, stop } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip({ also: [["the renderer service's packages", existsSync(join(repo, "services", "renderer", "node_modules"))]] });
const REFUSAL =
  "Private, local and special-use destinations are not allowed. To use a site on your own machine or network, allow it for this project in Site Crawl's crawl options.";
const AGENT_FILE = "# Local fixture\n\n> A site on this machine, described for AI agents.\n";

let site;
let siteUrl;
let other;
let otherUrl;
const siteRequests = [];
const otherRequests = [];
let workspace;
let page;
let renderer;

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    siteRequests.push({ path: req.url, agent: req.headers["user-agent"] ?? "" });
    if (["/llms.txt", "/llms-full.txt", "/pricing.md", "/okf/README.md"].includes(req.url)) {
      res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
      res.end(AGENT_FILE);
      return;
    }
    if (req.url !== "/" && req.url !== "/p1") {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("Not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(
      `<!doctype html><html lang="en"><head><title>Local page ${req.url}</title><meta name="viewport" content="width=device-width"></head>` +
        `<body><h1>Local marker ${req.url}</h1><a href="/p1">p1</a> <a href="/">home</a></body></html>`,
    );
  });
  siteUrl = await listenOnLoopback(site);
  other = createServer((req, res) => {
    otherRequests.push(req.url);
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<title>other</title>");
  });
  otherUrl = await listenOnLoopback(other);
  renderer = await startRenderer();
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "", LARKSPAN_RENDERER: renderer.origin },
    projectName: "Local tools",
    projectUrl: siteUrl,
  });
  ({ page } = workspace);

  // Allowed once, in Site Crawl, for this project's site; then crawled.
  await allowLocalSite(page, siteUrl);
  await page.getByRole("button", { name: "Start crawl" }).click();
  await page.getByRole("button", { name: "Crawl history" }).waitFor({ timeout: 120000 });
});

after(async () => {
  await workspace?.close();
  site?.close();
  other?.close();
  if (renderer) await stop(renderer.child);
});

test("the inspector and Agent Readiness reach the allowed local site with the application's User-Agent", { skip }, async () => {
  const row = page.locator(".crawl-results tbody tr", { hasText: `${siteUrl}p1` }).first();
  await row.waitFor({ timeout: 60000 });
  const before = siteRequests.length;
  await row.click();
  const panel = page.getByRole("dialog", { name: "URL detail inspector" });
  await panel.getByRole("tab", { name: "Source HTML" }).click();
  await panel.locator(".html-source", { hasText: "Local marker /p1" }).waitFor({ timeout: 60000 });
  assert.equal(await panel.locator(".crawl-error").count(), 0);
  assert.ok(siteRequests.slice(before).some((r) => r.path === "/p1" && r.agent === "Larkspan/0.1"));
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });

  await page.locator(".nav").getByRole("button", { name: "Agent Readiness" }).click();
  await page.getByRole("button", { name: "Audit live files" }).click();
  await page.getByRole("button", { name: "Working…" }).waitFor({ state: "detached", timeout: 60000 });
  await page.getByText("4/4 resources detected").waitFor();
  const agentFiles = siteRequests.filter((r) => r.path.endsWith(".txt") || r.path.endsWith(".md"));
  assert.ok(agentFiles.length >= 4);
  assert.deepEqual([...new Set(agentFiles.map((r) => r.agent))], ["Larkspan/0.1"]);
  assert.deepEqual(otherRequests, []);
});

test("Performance audits the allowed local site; another private address is refused, naming the permission", { skip, timeout: 900000 }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Performance" }).click();
  await page.getByRole("heading", { name: "Lighthouse & Core Web Vitals" }).waitFor();
  await page.getByText("Latest crawl: 2 indexable URLs.", { exact: false }).waitFor({ timeout: 60000 });
  await page.getByText("Local Lighthouse analysis in progress").waitFor({ timeout: 60000 });
  await page.locator(".performance-progress").waitFor({ state: "detached", timeout: 600000 });
  const error = page.locator(".performance-error");
  assert.equal(await error.count(), 0, (await error.count()) ? await error.textContent() : "");
  const results = await page.evaluate(() => JSON.parse(window.localStorage.getItem("seo-local-lighthouse-results") ?? "[]"));
  assert.deepEqual(results.map((r) => r.url).sort(), [siteUrl, `${siteUrl}p1`].sort());
  for (const r of results) assert.ok(r.performance > 0, `score ${r.performance}`);

  // The same permission lets nothing else private through, whichever tool asks.
  const projectId = await workspace.invoke("load_selected_project", {});
  const allowed = await page.evaluate((id) => window.localStorage.getItem(`crawl-allowed-local-origin:${id}`), projectId);
  assert.equal(allowed, new URL(siteUrl).host);
  const refused = async (name, args) => {
    await assert.rejects(workspace.invoke(name, { ...args, allowedLocalOrigin: allowed }), (e) => e.message === REFUSAL);
  };
  await refused("run_local_lighthouse", { projectId, url: otherUrl, force: true });
  await refused("inspect_url_html", { url: otherUrl, renderJavascript: false });
  await refused("inspect_indexer_access", { startUrl: otherUrl });
  await refused("capture_url_screenshot", { url: otherUrl });
  assert.deepEqual(otherRequests, []);
});
