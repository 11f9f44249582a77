// Technical Monitoring in Debian's Chromium with the real core behind the headless host and the
// real web service: a monitor of a loopback page records a change of the page and then its
// outage at the next due checks; the rank panel (in the Autopilot view) says a search-results
// provider is needed.
// The page runs on a controlled clock, moved on instead of waiting out the monitor's interval;
// it is paused in between, so no pass runs except the ones the test lets through.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, listenOnLoopback, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let site;
let siteUrl;
let workspace;
let page;
let text = "First version of the page";

before(async () => {
  if (skip) return;
  site = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><title>Status</title></head><body><p>${text}</p></body></html>`);
  });
  siteUrl = await listenOnLoopback(site);
  workspace = await startSignedInWorkspace({ requireFrom: require, hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" }, serviceArgs: ["--test"] });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  site?.close();
});

const core = (name, args) => workspace.invoke(name, args);

// The views are reached through links inside the application: here a notification's link.
async function openView(title, view, heading = view) {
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
const openMonitoring = () => openView("Monitor", "Monitoring", "Technical Monitoring");

// The newest five checks. The page's clock runs ahead of the core's, so the runner's pass may
// add a check of its own after the view's: the marks are looked for anywhere in the list.
const activity = () => page.locator(".monitoring-activity");

// Moves the page's clock on by `first`, then a minute at a time, until `mark` shows. A pass that
// finds the monitor being checked by the other pass leaves it to that check, so a check still
// running from the step before (the runner's, on a loaded machine) can take this step's turn
// and end with what it saw then; the next minute's pass checks again. Bounded by the suite's
// minute, as every wait.
async function forwardUntil(first, mark) {
  const deadline = Date.now() + 60000;
  await page.clock.fastForward(first);
  for (;;) {
    const shown = await mark.waitFor({ timeout: 5000 }).then(() => true, () => false);
    if (shown) return;
    if (Date.now() > deadline) throw new Error("the due checks did not show their result within a minute");
    await page.clock.fastForward("01:00");
  }
}

test("a monitor records a page change and an outage at its due checks; rank positions need a provider", { skip }, async () => {
  // Reloaded under the controlled clock, so every timer of the page (the view's and the
  // window-wide runner's passes) follows it.
  await page.clock.install();
  await page.reload();
  await page.locator(".top-bar .notifications-bell").waitFor();
  await openMonitoring();

  await page.getByRole("button", { name: "Add monitor" }).click();
  const drawer = page.getByRole("dialog", { name: "Add monitor" });
  await drawer.getByLabel("Monitor name").fill("Fixture status");
  await drawer.getByLabel("URL or endpoint").fill(`${siteUrl}status`);
  await drawer.getByLabel("Monitor frequency").click();
  await page.getByRole("option", { name: "Every 5 minutes" }).click();
  await drawer.getByRole("button", { name: "Create monitor" }).click();
  await page.getByText("Monitor created. Its history is stored only on this device.").waitFor();
  const row = page.locator(".monitoring-table tbody tr", { hasText: "Fixture status" });
  await row.getByText("200 OK").waitFor();
  assert.equal(await activity().textContent().then((t) => t.includes("Endpoint check passed")), true);
  assert.equal(await page.getByText("100.00%").count(), 1);

  const projectId = await core("load_selected_project", {});
  const [monitor] = await core("list_local_monitors", { projectId });
  await page.clock.pauseAt(new Date(Date.now() + 2000));

  // Changed page, then six minutes on the page's clock: the view's next due pass checks it.
  text = "Second version of the page";
  await forwardUntil("06:00", activity().getByText("Page content changed"));
  const history = await core("local_monitor_history", { monitorId: monitor.id });
  assert.equal(history.filter((s) => s.changed).length, 1);

  // The site goes away: the next due check fails and the monitor needs attention.
  site.closeAllConnections();
  await new Promise((r) => site.close(r));
  await forwardUntil("06:00", row.getByText("Error"));
  await activity().getByText("Endpoint check failed").first().waitFor();
  await page.getByText("1 monitors need attention").waitFor();
  assert.equal(await page.getByText("100.00%").count(), 0);

  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.setViewportSize({ width: 1360, height: 1500 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(SHOTS, "ui-monitoring.png") });
  }

  // The rank panel lives in the Autopilot view. No search-results provider is configured: the
  // first measurement is refused, nothing stored. The clock runs again: the monitor passes are
  // done with, and the view's loading waits on timers of its own.
  await page.clock.resume();
  await openView("Autopilot", "SEO AI Autopilot");
  const panel = page.locator(".rank-panel");
  await panel.getByPlaceholder("fixture.example").waitFor();
  await panel.getByLabel("Keywords").fill("site status");
  await panel.getByRole("button", { name: "Add and check now" }).click();
  await panel.getByText(/search-results provider/).waitFor();
  await panel.getByText(/Waiting for first check/).waitFor();
  const [tracker] = await core("list_local_rank_trackers", { projectId, dueOnly: false });
  assert.equal(tracker.domain, "fixture.example");
  assert.equal(tracker.position ?? null, null);
});
