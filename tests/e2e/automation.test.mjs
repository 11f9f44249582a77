// Automation in Debian's Chromium with the real core behind the headless host and the real web
// service: due schedules run in the background (a crawl of a loopback site, an Autopilot audit
// without any provider, listed and exported from the Autopilot's run history), a queued
// recommendation is approved (its review document opened in Content), published to a loopback
// WordPress as a draft and measured, and the account's alerts are read in Schedules & Alerts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, freshDir, listenOnLoopback, start, stop, startSignedInWorkspace, waitFor } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let site;
let siteUrl;
let workspace;
let page;
let fake;
let fakeBase;
// Every save dialog of the host answers this file.
const exportPath = join(freshDir("larkspan-autopilot-"), "run.html");

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    const links = req.url === "/" ? '<a href="/a">A</a> <a href="/b">B</a>' : "";
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><title>Page ${req.url}</title></head><body><h1>Fixture</h1>${links}</body></html>`);
  });
  siteUrl = await listenOnLoopback(site);
  fake = start("python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ready = await waitFor("the fake providers", () => fake.output.stdout.match(/\{"http": (\d+)/));
  fakeBase = `http://127.0.0.1:${ready[1]}`;
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_DIALOG_ANSWER: exportPath },
    serviceArgs: ["--test"],
    projectUrl: siteUrl,
  });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  if (fake) await stop(fake);
  site?.close();
});

// The web service as the signed-in page calls it.
const api = (method, path, body) => workspace.api(method, path, body);

// Views outside the sidebar are reached through links inside the application: here a
// notification's link.
let links = 0;
async function open(view, heading) {
  links += 1;
  const title = `Open ${links}`;
  const answer = await fetch(`${workspace.serviceBase}/test/notifications`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: workspace.email, title, actionUrl: `app:${view}` }),
  });
  assert.equal(answer.status, 204);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.locator(".top-bar .notifications-bell").click();
  await page.locator(".notifications-panel").getByText(`${title} 1`).click();
  await page.getByRole("heading", { name: heading }).waitFor();
}

const dueNow = () => new Date(Date.now() - 60_000).toISOString().replace(/\.\d+Z$/, "Z");

async function projectId() {
  return Number(await workspace.invoke("load_selected_project", {}));
}

async function ranOnce(id) {
  return waitFor(`schedule ${id} to be reported`, async () => {
    const { json } = await api("GET", `/schedules/${id}`);
    return json?.lastRun ? json : null;
  }, 150_000, 1000);
}

test("a due crawl schedule crawls the fixture and its run is recorded", { skip }, async () => {
  const made = await api("POST", "/schedules", {
    projectId: await projectId(),
    name: "Fixture crawl",
    action: "crawl",
    cadence: "weekly",
    nextRun: dueNow(),
    config: { limit: 10, renderMode: "static" },
  });
  assert.equal(made.status, 201);
  const ran = await ranOnce(made.json.id);
  assert.ok(Date.parse(ran.nextRun) > Date.now() + 6 * 86_400_000);
  const crawls = await workspace.invoke("list_crawls", { projectId: String(await projectId()) });
  assert.ok(crawls.length >= 1);
  await api("DELETE", `/schedules/${made.json.id}`);
});

test("a due Autopilot schedule runs the standard analysis and stores a report", { skip }, async () => {
  const made = await api("POST", "/schedules", {
    projectId: await projectId(),
    name: "SEO Autopilot full audit",
    action: "seo-autopilot",
    cadence: "weekly",
    nextRun: dueNow(),
  });
  assert.equal(made.status, 201);
  await ranOnce(made.json.id);
  const reports = (await api("GET", "/reports")).json;
  const audit = reports.find((r) => r.name.startsWith("SEO Autopilot — "));
  assert.ok(audit);
  // The service keeps the completed run as a scheduled-run report holding the audit's document.
  const run = reports.find((r) => r.name.startsWith("SEO Autopilot cron — "));
  assert.ok(run);
  // The list leaves the documents out; each is read by its id.
  assert.equal(run.hasContent, true);
  const [runWhole, auditWhole] = [await api("GET", `/reports/${run.id}`), await api("GET", `/reports/${audit.id}`)];
  assert.equal(runWhole.json.content, auditWhole.json.content);
  // Without Search Console no proposals were made, so nothing was queued.
  assert.deepEqual((await api("GET", "/autopilot/recommendations")).json, []);
  await api("DELETE", `/schedules/${made.json.id}`);

  await open("SEO AI Autopilot", "SEO AI Autopilot");
  const history = page.locator(".autopilot-runs");
  await history.getByText("1 runs").waitFor();
  const entry = history.locator("li", { hasText: run.name.replace(/^SEO Autopilot cron — /, "") });
  await entry.getByText("completed by scheduler").waitFor();
  await entry.getByRole("button", { name: "Export report" }).click();
  await page.getByText(/Export completed successfully — saved to /).waitFor();
  assert.equal(readFileSync(exportPath, "utf8"), runWhole.json.content);
  // Leave the view, so the next test opens it afresh.
  await open("Automation", "Schedules & Alerts");
});

test("a recommendation is approved, published to the CMS as a draft and measured; its alert is read", { skip }, async () => {
  const id = await projectId();
  assert.equal(
    (await api("PUT", "/integrations/wordpress", { siteUrl: fakeBase, username: "editor", applicationPassword: "abcd efgh ijkl mnop" })).status,
    200,
  );
  const run = await api("POST", "/autopilot/runs", {
    projectId: id,
    summary: { proposals: 1, source: "scheduled GSC + local crawl" },
    recommendations: [
      {
        kind: "update",
        family: "guide",
        query: "fixture guide",
        targetURL: `${siteUrl}a`,
        proposedURL: "",
        title: `Improve ${siteUrl}a`,
        rationale: "This verified query already has demand in positions 5–30.",
        evidence: ["Google Search Console: average position 8.0, 120 impressions, 3 clicks, 2.5% CTR"],
        metrics: { clicks: 3, impressions: 120, ctr: 0.025, position: 8 },
        draftBody: "# fixture guide\n\n- Sample size: [required]",
      },
    ],
  });
  assert.equal(run.status, 201);

  await open("SEO AI Autopilot", "SEO AI Autopilot");
  const queue = page.locator(".autopilot-queue");
  await queue.getByText("1 pending").waitFor();
  await queue.getByRole("button", { name: "Approve" }).click();
  await page.getByText("Approved. An editable review document was created in Content.").waitFor();
  // The draft waits in Content as a document of its own.
  await queue.getByRole("button", { name: "Review draft" }).click();
  await page.getByRole("heading", { name: "AI Content Optimizer" }).waitFor();
  const document = page.locator(".content-documents li", { hasText: "fixture guide" });
  await document.getByText("autopilot review · version 1").waitFor();
  await document.getByRole("button", { name: "Open" }).click();
  assert.equal(await page.getByLabel("Draft").inputValue(), "# fixture guide\n\n- Sample size: [required]");
  assert.equal(await page.getByLabel("Topic or primary keyword").inputValue(), "fixture guide");

  await open("SEO AI Autopilot", "SEO AI Autopilot");
  await queue.getByRole("button", { name: "Publish as draft" }).click();
  await page.getByText("CMS draft published after approval. A 14-day measurement window is scheduled.").waitFor();
  await queue.getByText("published-draft").waitFor();
  // Google is not connected here: published without an experiment, and the item says why.
  await queue.getByText("No experiment was started: no Search Console property is chosen in Settings").waitFor();
  const log = await fetch(`${fakeBase}/_log`).then((r) => r.json());
  const posts = log.filter((e) => e.provider === "wordpress" && e.method === "POST");
  assert.equal(posts.length, 1);
  assert.equal(JSON.parse(posts[0].body).status, "draft");

  const [rec] = (await api("GET", `/autopilot/recommendations?projectId=${id}`)).json;
  assert.equal((await api("POST", `/autopilot/recommendations/${rec.id}/measure`, { outcome: { clicks: 5 } })).json.status, "published-draft");
  assert.equal((await api("POST", `/autopilot/recommendations/${rec.id}/measure`, { outcome: { clicks: 9 } })).json.status, "measured");

  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.reload();
    await page.locator(".top-bar .notifications-bell").waitFor();
    await open("SEO AI Autopilot", "SEO AI Autopilot");
    await page.locator(".autopilot-queue").getByText("measured").waitFor();
    await page.setViewportSize({ width: 1360, height: 2200 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(SHOTS, "ui-autopilot.png") });
    await page.setViewportSize({ width: 1360, height: 900 });
  }

  await open("Automation", "Schedules & Alerts");
  const alert = page.locator(".schedules-list li", { hasText: "28-day outcome measured" });
  await alert.waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-schedules-alerts.png"), fullPage: true });
  await alert.getByRole("button", { name: "Read" }).click();
  await page.locator(".schedules-list li.is-read", { hasText: "28-day outcome measured" }).waitFor();
  const alerts = (await api("GET", "/alerts")).json;
  assert.equal(alerts.find((a) => a.message.startsWith("28-day")).read, true);
});
