// Every view of the window reached by clicks, and the work of the views that only links lead to,
// in Debian's Chromium with the real core behind the headless host and the real web service in
// its test mode: from the default view every one of the 24 view names opens through the sidebar,
// the account menu, Help and links inside views; a notification's app: link opens its view; a
// crawl schedule made in Automation is run by the schedule runner; a rank keyword added in the
// Autopilot is checked against the search fake; an Autopilot audit's report opens again under
// "Past reports" with its findings; a monitor made in Monitoring is checked by the window-wide
// due-check runner and listed in a generated report. With LARKSPAN_SCREENSHOTS set, each link's
// place is photographed (docs/images/ui-link-*.png).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, listenOnLoopback, start, stop, startSignedInWorkspace, waitFor } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

const ALL_VIEWS = [
  "Overview", "Site Crawl", "Requirements", "Performance", "Expired Domains", "AI Visibility", "Agent Readiness",
  "AI Analysis", "Algorithm Monitor", "SEO Opportunities", "Cluster Lab", "Site Strategy", "Projects", "Reports",
  "Profile", "Settings", "Help",
  "Monitoring", "Content Grade", "Experiments", "Automation", "Toolbench", "SEO AI Autopilot", "Content",
];

let site;
let siteUrl;
let fakes;
let fakeBase;
let workspace;
let page;
const problems = [];

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    const links = req.url === "/" ? '<a href="/a">A</a> <a href="/b">B</a>' : "";
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><title>Page ${req.url}</title></head><body><h1>Fixture</h1>${links}</body></html>`);
  });
  siteUrl = await listenOnLoopback(site);
  fakes = start("python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = JSON.parse(await waitFor("the provider fakes", () => fakes.output.stdout.match(/^\{.*\}$/m)?.[0]));
  fakeBase = `http://127.0.0.1:${ports.http}`;
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" },
    serviceArgs: ["--test"],
    projectUrl: siteUrl,
  });
  ({ page } = workspace);
  page.on("pageerror", (e) => problems.push(String(e)));
});

after(async () => {
  await workspace?.close();
  if (fakes) await stop(fakes);
  site?.close();
});

const api = (method, path, body) => workspace.api(method, path, body);

const activeView = () => page.evaluate(() => localStorage.getItem("quillfen-active-view"));
const reached = new Set();

// Waits until `view` is the active view and has replaced the loader.
async function at(view) {
  await waitFor(`the view ${view}`, async () => (await activeView()) === view);
  await page.locator(".content-area").getByText(`Opening ${view}`).waitFor({ state: "detached" });
  reached.add(view);
}

async function shot(locator, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await locator.scrollIntoViewIfNeeded();
  await locator.screenshot({ path: join(SHOTS, `ui-link-${name}.png`) });
}

const sidebar = (name) => page.locator(".nav").getByRole("button", { name, exact: true });
const link = (name) => page.locator(".content-area").getByRole("button", { name, exact: true });

async function viaSidebar(view) {
  await sidebar(view).click();
  await at(view);
}

test("from the default view every view name opens by clicks alone", { skip }, async () => {
  // The workspace as a person finds it on their next start: the default view.
  await page.evaluate(() => localStorage.removeItem("quillfen-active-view"));
  await page.reload();
  await at("Overview");
  await page.getByRole("heading", { name: "Fixture", level: 1 }).waitFor();

  // The sidebar keeps its two groups; the seven views of links are none of its items.
  const groups = await page.locator(".nav-group-title, .nav h2, .nav [role=heading]").allTextContents();
  for (const view of ["Monitoring", "Content Grade", "Experiments", "Automation", "Toolbench", "SEO AI Autopilot", "Content"]) {
    assert.equal(await sidebar(view).count(), 0, `${view} is not in the sidebar (${groups.join(", ")})`);
  }

  // Overview: the Autopilot control and the health panel.
  await shot(page.locator(".overview-view .page-header"), "overview-autopilot");
  await page.getByRole("button", { name: "Open SEO AI Autopilot" }).click();
  await at("SEO AI Autopilot");
  await shot(page.locator(".autopilot-schedule"), "autopilot-schedule");
  await link("All schedules and alerts in Automation").click();
  await at("Automation");
  await shot(page.locator(".schedules-view .page-header"), "automation");
  await link("Autopilot audits in SEO AI Autopilot").click();
  await at("SEO AI Autopilot");
  await shot(page.locator(".autopilot-queue .autopilot-head"), "autopilot-queue");
  await link("Follow published drafts in Experiments").click();
  await at("Experiments");

  await viaSidebar("Overview");
  await shot(page.locator(".overview-health"), "overview-monitoring");
  await link("Watch key pages in Technical Monitoring").click();
  await at("Monitoring");
  await shot(page.locator(".monitoring-view .page-header"), "monitoring");
  await link("Keyword positions in SEO AI Autopilot").click();
  await at("SEO AI Autopilot");

  await viaSidebar("Site Crawl");
  await shot(page.locator(".crawl-view .page-header"), "site-crawl");
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  await shot(page.locator(".crawl-schema-summary"), "crawl-options");
  await link("Make and test schemas in the Toolbench").click();
  await at("Toolbench");
  await viaSidebar("Site Crawl");
  await link("Schedule crawls").click();
  await at("Automation");
  await viaSidebar("Site Crawl");
  await link("SEO Toolbench").click();
  await at("Toolbench");

  await viaSidebar("SEO Opportunities");
  await shot(page.locator(".page-header").first(), "seo-opportunities");
  await link("Write in Content").click();
  await at("Content");
  await shot(page.locator(".content-view .page-header"), "content");
  await link("Grade this draft in Content Grade").click();
  await at("Content Grade");
  await shot(page.locator(".content-grade-view .page-header"), "content-grade");
  await link("Write with AI in Content").click();
  await at("Content");
  await viaSidebar("SEO Opportunities");
  await link("Grade a draft in Content Grade").click();
  await at("Content Grade");

  for (const view of ["Requirements", "Expired Domains", "AI Visibility", "Agent Readiness", "Algorithm Monitor", "Cluster Lab", "Site Strategy", "Projects"]) {
    await viaSidebar(view);
  }
  await viaSidebar("Performance");
  await shot(page.locator(".page-header").first(), "performance");
  await link("Uptime and response times in Technical Monitoring").click();
  await at("Monitoring");
  await viaSidebar("AI Analysis");
  await shot(page.locator(".page-header").first(), "ai-analysis");
  await link("Recurring audits in SEO AI Autopilot").click();
  await at("SEO AI Autopilot");
  await viaSidebar("Reports");
  await shot(page.locator(".reports-view .page-header"), "reports");
  await page.getByRole("button", { name: "Technical monitors: open Technical Monitoring" }).click();
  await at("Monitoring");

  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: "Profile" }).click();
  await at("Profile");
  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await at("Settings");

  // Help: the topic about monitoring links to the views it speaks of.
  for (const view of ["Monitoring", "SEO AI Autopilot", "Automation"]) {
    await page.getByRole("button", { name: "Help", exact: true }).click();
    await at("Help");
    await page.getByRole("button", { name: /Monitoring over time/ }).first().click();
    const topicLinks = page.getByRole("navigation", { name: "Views of this topic" });
    if (view === "Monitoring") await shot(page.locator(".help-article"), "help-topic");
    await topicLinks.getByRole("button", { name: `Open ${view}` }).click();
    await at(view);
  }

  // The bell's panel leads to the account's schedules and alerts.
  await viaSidebar("Overview");
  await page.locator(".top-bar .notifications-bell").click();
  await shot(page.locator(".notifications-panel"), "notifications");
  await page.locator(".notifications-panel").getByRole("button", { name: "Schedules & alerts" }).click();
  await at("Automation");

  assert.deepEqual(ALL_VIEWS.filter((v) => !reached.has(v)), []);
  assert.deepEqual(problems, []);

  // The view left open comes back at the next start, Monitoring too.
  await viaSidebar("Overview");
  await link("Watch key pages in Technical Monitoring").click();
  await at("Monitoring");
  await page.reload();
  await at("Monitoring");
  await page.getByRole("heading", { name: "Technical Monitoring" }).waitFor();
});

test("a notification's app: link opens its view", { skip }, async () => {
  const answer = await fetch(`${workspace.serviceBase}/test/notifications`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: workspace.email, title: "Extraction ready", actionUrl: "app:Toolbench" }),
  });
  assert.equal(answer.status, 204);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.locator(".top-bar .notifications-bell").click();
  await page.locator(".notifications-panel").getByText("Extraction ready 1").click();
  await at("Toolbench");
  await page.getByRole("heading", { name: "SEO Toolbench" }).waitFor();
});

test("a crawl schedule made in Automation is run by the schedule runner", { skip }, async () => {
  await viaSidebar("Site Crawl");
  await link("Schedule crawls").click();
  await at("Automation");
  const form = page.locator(".schedules-form");
  await form.getByLabel("Name").fill("Fixture crawl");
  await form.getByRole("button", { name: "Workflow" }).click();
  await page.getByRole("option", { name: "Crawl reminder" }).click();
  await form.getByRole("button", { name: "Cadence" }).click();
  await page.getByRole("option", { name: "Daily", exact: true }).click();
  await form.getByRole("button", { name: "Scheduled crawl size" }).click();
  await page.getByRole("option", { name: "100 URLs" }).click();
  await form.getByRole("button", { name: /Add schedule/ }).click();
  const row = page.locator(".schedules-list li", { hasText: "Fixture crawl" });
  await row.getByText(/crawl · daily · next .* · 100 URLs · static/).waitFor();

  // A day does not pass in a test: the schedule is made due through the service, as its time
  // coming round would.
  const made = (await api("GET", "/schedules")).json.find((s) => s.name === "Fixture crawl");
  assert.ok(Date.parse(made.nextRun) > Date.now() + 23 * 3_600_000);
  const due = await api("PUT", `/schedules/${made.id}`, { ...made, nextRun: new Date(Date.now() - 60_000).toISOString() });
  assert.equal(due.status, 200);
  const ran = await waitFor("the scheduled crawl to be reported", async () => {
    const { json } = await api("GET", `/schedules/${made.id}`);
    return json?.lastRun ? json : null;
  }, 150_000, 1000);
  assert.ok(Date.parse(ran.nextRun) > Date.now() + 23 * 3_600_000);
  const projectId = await workspace.invoke("load_selected_project", {});
  const crawls = await workspace.invoke("list_crawls", { projectId });
  assert.equal(crawls.length, 1);
  await api("DELETE", `/schedules/${made.id}`);

  // The stored crawl's results browser leads to the Toolbench.
  await viaSidebar("Site Crawl");
  const toolbench = link("Crawl graph, list audit and extraction in the Toolbench");
  await toolbench.waitFor();
  await shot(page.locator(".crawl-bulk-export"), "crawl-results");
  await toolbench.click();
  await at("Toolbench");
});

test("a rank keyword added in the Autopilot is checked against the search provider", { skip }, async () => {
  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("tab", { name: "Integrations" }).click();
  const search = page.getByRole("region", { name: "Search results" });
  await search.getByLabel("API endpoint").fill(`${fakeBase}/search.json`);
  await search.getByLabel("API key").fill("fake-search-key");
  await search.getByRole("button", { name: "Save" }).click();
  await search.getByText("Configured", { exact: true }).waitFor();

  const host = new URL(siteUrl).origin;
  await fetch(`${fakeBase}/_script`, {
    method: "POST",
    body: JSON.stringify({
      search: [{ body: { organic_results: [
        { position: 1, title: "Other", link: "https://other.example/", snippet: "" },
        { position: 2, title: "Fixture", link: `${host}/a`, snippet: "" },
      ] } }],
    }),
  });
  await viaSidebar("AI Analysis");
  await link("Recurring audits in SEO AI Autopilot").click();
  await at("SEO AI Autopilot");
  const panel = page.locator(".rank-panel");
  await panel.getByLabel("Keywords").fill("fixture pages");
  await panel.getByRole("button", { name: "Add and check now" }).click();
  await panel.getByText("1 keyword added. The first measurement was requested now.").waitFor();
  await panel.getByText("#2").waitFor();
  const projectId = await workspace.invoke("load_selected_project", {});
  const [tracker] = await workspace.invoke("list_local_rank_trackers", { projectId, dueOnly: false });
  assert.equal(tracker.position, 2);
  assert.equal(tracker.rankingUrl, `${host}/a`);
  const log = await fetch(`${fakeBase}/_log`).then((r) => r.json());
  // One request for the keyword, to the provider the user set up.
  assert.equal(log.filter((e) => e.provider === "search" && JSON.stringify(e.query).includes("fixture pages")).length, 1, JSON.stringify(log.map((e) => e.query)));
});

test("an Autopilot audit's report opens again under Past reports with its findings", { skip }, async () => {
  await viaSidebar("AI Analysis");
  await link("Recurring audits in SEO AI Autopilot").click();
  await at("SEO AI Autopilot");
  await page.getByRole("switch", { name: "Autopilot off" }).click();
  await page.getByText(/Autopilot scheduled weekly/).waitFor();
  const [schedule] = (await api("GET", "/schedules")).json.filter((s) => s.action === "seo-autopilot");
  assert.equal((await api("PUT", `/schedules/${schedule.id}`, { ...schedule, nextRun: new Date(Date.now() - 60_000).toISOString() })).status, 200);
  await waitFor("the Autopilot audit to be reported", async () => {
    const { json } = await api("GET", `/schedules/${schedule.id}`);
    return json?.lastRun ? json : null;
  }, 240_000, 1000);

  const projectId = await workspace.invoke("load_selected_project", {});
  const [crawl] = await workspace.invoke("list_crawls", { projectId });
  const groups = crawl.issueGroups.filter((g) => g.status !== "ignored");
  assert.ok(groups.length > 0);

  // Opened afresh, so the report list is read now rather than at the next poll.
  await viaSidebar("Overview");
  await page.getByRole("button", { name: "Open SEO AI Autopilot" }).click();
  await at("SEO AI Autopilot");
  await page.getByRole("button", { name: "Past reports" }).click();
  const history = page.locator(".autopilot-history");
  const audit = history.getByRole("button", { name: /^SEO Autopilot — / });
  await audit.click();
  const findings = page.locator(".autopilot-findings");
  await findings.getByText(`${groups.length} evidence-backed action groups`).waitFor();
  await findings.getByText(groups[0].title, { exact: true }).first().waitFor();
  // The scheduled run's copy carries the same findings.
  await page.getByRole("button", { name: "Past reports" }).click();
  await history.getByRole("button", { name: /^SEO Autopilot cron — / }).click();
  await findings.getByText(`${groups.length} evidence-backed action groups`).waitFor();
  if (SHOTS) {
    // The panel's head and first findings, as they first show.
    await findings.evaluate((e) => e.scrollIntoView({ block: "start" }));
    await page.evaluate(() => window.scrollBy(0, -90));
    const box = await findings.boundingBox();
    await page.screenshot({ path: join(SHOTS, "ui-autopilot-findings.png"), clip: { x: box.x, y: box.y, width: box.width, height: Math.min(box.height, 640) } });
  }
  await page.getByRole("switch", { name: "Autopilot on" }).click();
  await page.getByText("SEO Autopilot automation disabled.").waitFor();
});

test("a monitor made in Monitoring is checked by the window-wide runner and listed in a report", { skip }, async () => {
  // Under a clock the test controls, so the monitor's interval passes without waiting it out.
  await page.clock.install();
  await page.reload();
  await page.locator(".top-bar .notifications-bell").waitFor();
  await viaSidebar("Reports");
  await page.getByRole("button", { name: "Technical monitors: open Technical Monitoring" }).click();
  await at("Monitoring");
  await page.getByRole("button", { name: "Add monitor" }).click();
  const drawer = page.getByRole("dialog", { name: "Add monitor" });
  await drawer.getByLabel("Monitor name").fill("Fixture status");
  await drawer.getByLabel("URL or endpoint").fill(`${siteUrl}status`);
  await drawer.getByLabel("Monitor frequency").click();
  await page.getByRole("option", { name: "Every 5 minutes" }).click();
  await drawer.getByRole("button", { name: "Create monitor" }).click();
  await page.getByText("Monitor created. Its history is stored only on this device.").waitFor();
  const projectId = await workspace.invoke("load_selected_project", {});
  const [monitor] = await workspace.invoke("list_local_monitors", { projectId });
  assert.equal((await workspace.invoke("local_monitor_history", { monitorId: monitor.id })).length, 1);

  // Away from Monitoring only the window-wide runner checks monitors: six minutes on, it does.
  await viaSidebar("Overview");
  await page.clock.fastForward("06:00");
  await waitFor("the runner's check", async () =>
    (await workspace.invoke("local_monitor_history", { monitorId: monitor.id })).length === 2, 60_000, 500);

  await viaSidebar("Reports");
  await page.getByRole("button", { name: "Generate report" }).click();
  await page.getByText("Evidence report generated. You can now open or download it.").waitFor();
  const [listed] = (await api("GET", `/reports?projectId=${projectId}`)).json.filter((r) => r.name.startsWith("SEO Evidence Report"));
  // The list leaves the documents out; the report is read by its id.
  const report = (await api("GET", `/reports/${listed.id}`)).json;
  assert.ok(report.content.includes(`<td>${siteUrl}status</td><td>200</td><td>200</td>`), report.content.slice(report.content.indexOf("Technical monitors")));
});
