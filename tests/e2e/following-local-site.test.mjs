// Following a site of this machine over time, in Debian's Chromium with the real core behind the
// headless host (without ALLOW_PRIVATE_OUTBOUND: the project's site is allowed the way a person
// allows it, in Site Crawl) and the real web service with mail through the SMTP fake:
// - a due crawl schedule crawls the allowed site with the configured User-Agent and tells its
//   completion once; refused, its failure is told once for that nextRun (one notice, one alert,
//   one mail) however many ticks try it again;
// - a monitor checked by the window-wide due-check runner right after a start (with the saved
//   User-Agent) puts one notification in the bell when its page answers 404 and one when it
//   recovers; further checks in the same state, from the runner and Monitoring's button, add none.
// The page runs on a controlled clock, moved on instead of waiting out the runners' intervals.
// With LARKSPAN_SCREENSHOTS set, the bell's notification and Monitoring's "Alert delivery" panel
// are photographed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import {
  LOCAL_SITE_QUESTION as QUESTION,
  allowLocalSite,
  browserTestSkip,
  listenOnLoopback,
  repo,
  startProviderFakes,
  startSignedInWorkspace,
  stop,
  waitFor,
} from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;
const AGENT = "FollowFixture/2.1 (+https://follow.example/bot)";

let site;
let siteUrl;
let statusCode = 404;
const requests = [];
let fakes;
let fakesBase;
let workspace;
let page;
const runReports = [];

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    requests.push({ path: req.url, agent: req.headers["user-agent"] ?? "" });
    if (req.url === "/status") {
      res.writeHead(statusCode, { "Content-Type": "text/plain" });
      res.end(statusCode === 200 ? "ok" : "missing");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><title>Local ${req.url}</title></head><body><h1>Local</h1><a href="/a">a</a> <a href="/b">b</a></body></html>`);
  });
  siteUrl = await listenOnLoopback(site);
  const providers = await startProviderFakes();
  ({ child: fakes, base: fakesBase } = providers);
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "" },
    serviceArgs: ["--test"],
    projectName: "Local shop",
    projectUrl: siteUrl,
    // Every notice the window shows, kept for the test to count.
    beforeLoad: () => {
      window.__notices = [];
      window.addEventListener("velmora:notice", (e) => window.__notices.push(e.detail));
    },
  });
  ({ page } = workspace);
  page.on("request", (r) => {
    if (r.method() === "POST" && /\/schedules\/\d+\/run$/.test(r.url())) runReports.push(r.url());
  });

  // Mail through the fake's SMTP sink, and a crawler User-Agent of the account's own.
  const smtp = await api("PUT", "/integrations/smtp", { host: "127.0.0.1", port: providers.ports.smtp, security: "none", sender: "larkspan@follow.example" });
  assert.ok(smtp.status < 300, JSON.stringify(smtp.json));
  const settings = (await api("GET", "/settings")).json ?? {};
  assert.equal((await api("PUT", "/settings", { ...settings, userAgent: AGENT })).status, 200);

  // Allowed once, in Site Crawl, for this project's site.
  await allowLocalSite(page, siteUrl);

  // A window started afresh, on a clock the test moves: nothing in it has read the settings yet.
  await page.clock.install();
  await page.reload();
  await page.locator(".top-bar .notifications-bell").waitFor();
});

after(async () => {
  await workspace?.close();
  site?.close();
  if (fakes) await stop(fakes);
});

const api = (method, path, body) => workspace.api(method, path, body);
const notifications = async (kind) => (await api("GET", "/notifications")).json.filter((n) => n.kind === kind);
const alerts = async (kind) => (await api("GET", "/alerts")).json.filter((a) => a.kind === kind);
const mails = async (subject) => (await (await fetch(`${fakesBase}/_mail`)).json()).filter((m) => m.data.includes(`Subject: ${subject}`));
const errorNotices = () => page.evaluate(() => window.__notices.filter((n) => n.level === "error").map((n) => n.message));
const dueNow = () => new Date(Date.now() - 60_000).toISOString().replace(/\.\d+Z$/, "Z");

test("a due crawl schedule crawls the allowed site with the configured User-Agent; a refused one is told once for its run", { skip, timeout: 600000 }, async () => {
  const projectId = await workspace.invoke("load_selected_project", {});
  const made = await api("POST", "/schedules", {
    projectId: Number(projectId),
    name: "Daily crawl",
    action: "crawl",
    cadence: "daily",
    config: { limit: 50, renderMode: "static" },
  });
  assert.equal(made.status, 201);
  const id = made.json.id;
  const before = requests.length;
  assert.equal((await api("PUT", `/schedules/${id}`, { ...made.json, nextRun: dueNow() })).status, 200);
  await page.clock.fastForward("00:31");
  const ran = await waitFor("the scheduled crawl to be reported", async () => {
    const { json } = await api("GET", `/schedules/${id}`);
    return json?.lastRun ? json : null;
  }, 150_000, 1000);
  assert.ok(Date.parse(ran.nextRun) > Date.now() + 23 * 3_600_000);
  const crawls = await workspace.invoke("list_crawls", { projectId });
  assert.equal(crawls.length, 1);
  const crawled = requests.slice(before).filter((r) => r.path === "/" || r.path === "/a" || r.path === "/b");
  assert.ok(crawled.length >= 3, JSON.stringify(crawled));
  assert.deepEqual([...new Set(crawled.map((r) => r.agent))], [AGENT]);
  assert.equal((await notifications("schedule-completed")).length, 1);
  assert.deepEqual(await notifications("schedule-failed"), []);

  // The permission withdrawn in Site Crawl: the next run is refused as a private destination.
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  await page.getByRole("checkbox", { name: QUESTION }).uncheck();
  const current = (await api("GET", `/schedules/${id}`)).json;
  const nextRun = dueNow();
  assert.equal((await api("PUT", `/schedules/${id}`, { ...current, nextRun })).status, 200);
  const reported = runReports.length;
  await page.clock.fastForward("00:31");
  await waitFor("the refused run to be told", async () => (await notifications("schedule-failed")).length === 1, 60_000, 500);
  // Three more ticks try it again, each reported to the service.
  for (let tick = 1; tick <= 3; tick += 1) {
    await page.clock.fastForward("00:31");
    await waitFor(`tick ${tick} to report the run`, () => runReports.length >= reported + 1 + tick, 60_000, 200);
  }
  const schedule = (await api("GET", `/schedules/${id}`)).json;
  assert.equal(schedule.nextRun, nextRun);
  assert.equal(schedule.failedNextRun, nextRun);
  const [failed] = await notifications("schedule-failed");
  assert.match(failed.message, /not allowed/);
  assert.equal(failed.actionUrl, "app:Automation");
  assert.equal((await notifications("schedule-failed")).length, 1);
  assert.equal((await alerts("schedule-failed")).length, 1);
  assert.equal((await waitFor("the alert's mail", async () => mails("Larkspan alert: schedule-failed").then((m) => (m.length > 0 ? m : null)))).length, 1);
  const refusals = (await errorNotices()).filter((m) => /not allowed/.test(m));
  assert.equal(refusals.length, 1, JSON.stringify(refusals));
  await api("DELETE", `/schedules/${id}`);
  // Allowed again for the monitor below.
  await page.getByRole("checkbox", { name: QUESTION }).check();
});

test("a monitor's outage and recovery each reach the bell once, whichever caller checks it", { skip, timeout: 600000 }, async () => {
  const projectId = await workspace.invoke("load_selected_project", {});
  // Made without its first check, so that the due-check runner of a window started afresh is
  // the first to check it.
  const monitorId = await workspace.invoke("create_local_monitor", {
    input: { projectId, name: "Status page", url: `${siteUrl}status`, expectedStatus: 200, intervalMinutes: 5, alertChannels: ["in-app", "email"] },
  });
  const before = requests.length;
  await page.reload();
  await page.locator(".top-bar .notifications-bell").waitFor();
  const incident = await waitFor("the incident notification", async () => (await notifications("monitor-incident"))[0], 60_000, 500);
  const checked = requests.slice(before).filter((r) => r.path === "/status");
  assert.equal(checked.length, 1);
  // The first check after the start carries the saved User-Agent.
  assert.equal(checked[0].agent, AGENT);
  assert.equal(incident.title, "Status page needs attention");
  assert.equal(incident.message, `${siteUrl}status answered 404 where 200 is expected.`);
  assert.equal(incident.actionUrl, "app:Monitoring");

  // The bell's item opens Monitoring, which shows the incident.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.locator(".top-bar .notifications-bell").click();
  const item = page.locator(".notifications-panel").getByText("Status page needs attention");
  await item.waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-monitor-notification.png"), clip: await panelClip() });
  }
  await item.click();
  await page.getByRole("heading", { name: "Technical Monitoring" }).waitFor();
  const row = page.locator(".monitoring-table tbody tr", { hasText: "Status page" });
  await row.getByText("404 Attention").waitFor();
  if (SHOTS) await page.locator(".panel", { hasText: "Alert delivery" }).screenshot({ path: join(SHOTS, "ui-monitoring-alert-delivery.png") });

  // The page answers again: the next due check tells of the recovery, once.
  statusCode = 200;
  await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
  await page.clock.fastForward("06:00");
  const recovered = await waitFor("the recovery notification", async () => (await notifications("monitor-recovered"))[0], 60_000, 500);
  assert.equal(recovered.title, "Status page is healthy again");
  assert.equal(recovered.actionUrl, "app:Monitoring");

  // Checks in the same state, the runner's and the Monitoring button's, add nothing.
  const checks = async () => (await workspace.invoke("local_monitor_history", { monitorId })).length;
  const afterRecovery = await checks();
  await page.clock.fastForward("06:00");
  await waitFor("the runner's next check", async () => (await checks()) > afterRecovery, 60_000, 500);
  await page.locator(".top-bar .notifications-bell").click();
  await page.locator(".notifications-panel").getByText("Status page is healthy again").click();
  await page.getByRole("heading", { name: "Technical Monitoring" }).waitFor();
  const beforeButton = await checks();
  await row.getByRole("button", { name: /View/ }).click();
  await waitFor("the button's check", async () => (await checks()) > beforeButton, 60_000, 500);
  await row.getByText("200 OK").waitFor();
  assert.equal((await notifications("monitor-incident")).length, 1);
  assert.equal((await notifications("monitor-recovered")).length, 1);
});

// The notifications panel with the bell above it.
async function panelClip() {
  const panel = await page.locator(".notifications-panel").boundingBox();
  const bell = await page.locator(".top-bar .notifications-bell").boundingBox();
  const x = Math.max(0, Math.min(panel.x, bell.x) - 16);
  const y = Math.max(0, bell.y - 12);
  const right = Math.max(panel.x + panel.width, bell.x + bell.width) + 16;
  return { x, y, width: right - x, height: panel.y + panel.height - y + 16 };
}
