// Algorithm Monitor, AI Visibility and Content Refresh Experiments in Debian's Chromium with the
// real core behind the headless host and the real web service. With no provider configured each
// view names the setting it needs and shows no figure it does not have; with the loopback fakes
// of the providers (the incidents feed and the model server of tests/fixtures/providers, the
// fake Google) configured, an update's impact, a prompt run and a measured experiment.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, buildDir, browserTestSkip, start, stop, waitFor, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const fakeGoogleBinary = join(buildDir, "tests", "services", "web", "larkspan_fake_google");
const DAY = 86_400_000;
const dayText = (back) => new Date(Date.now() - back * DAY).toISOString().slice(0, 10);
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let workspace;
let page;
let providers;
let providersBase;
let google;
let googleBase;

before(async () => {
  if (skip) return;
  providers = start("/usr/bin/python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = await waitFor("the provider fakes", () => providers.output.stdout.match(/"http": (\d+)/));
  providersBase = `http://127.0.0.1:${ports[1]}`;
  google = start(fakeGoogleBinary);
  googleBase = (await waitFor("the fake Google", () => google.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    projectName: "Larkwell",
    projectUrl: "https://shop.test",
    serviceArgs: ["--test", "--test-google-base", googleBase],
  });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
  if (providers) await stop(providers);
  if (google) await stop(google);
});

// The web service as the signed-in page calls it.
async function service(method, path, body) {
  const token = await page.evaluate(() => localStorage.getItem("quillfen-token"));
  const answer = await fetch(`${workspace.serviceBase}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    redirect: "manual",
  });
  const text = await answer.text();
  assert.ok(answer.status < 300, `${method} ${path}: ${answer.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

const post = (base, path, body, method = "POST") =>
  fetch(`${base}${path}`, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

const PAGE = "https://shop.test/guide";
const searchRow = (back, page, clicks, impressions) => ({ date: dayText(back), query: "guide", page, clicks, impressions, position: 6 });

function googleScript(extraRows = []) {
  return {
    clientId: "client-123.apps.test",
    clientSecret: "GOCSPX-secret-value",
    accounts: [
      {
        email: "owner@shop.test",
        sites: [{ siteUrl: "https://shop.test/", permissionLevel: "siteOwner" }],
        accountSummaries: [
          { name: "accountSummaries/1", account: "accounts/1", displayName: "Shop", propertySummaries: [{ property: "properties/101", displayName: "Shop" }] },
        ],
        searchRows: [
          // Before and during the update (days 47 to 41, then 40 to 34 ago).
          searchRow(44, PAGE, 200, 2000),
          searchRow(44, "https://shop.test/pricing", 40, 800),
          searchRow(37, PAGE, 120, 1900),
          searchRow(37, "https://shop.test/pricing", 60, 900),
          // Before and after the refresh released ten days ago.
          searchRow(12, PAGE, 20, 400),
          searchRow(8, PAGE, 30, 500),
          ...extraRows,
        ],
        analyticsRows: [{ date: dayText(8), landingPage: "/guide", channel: "Organic Search", sessions: 12, engagedSessions: 7, keyEvents: 1 }],
      },
    ],
  };
}

const open = async (name) => {
  await page.locator(".nav").getByRole("button", { name }).click();
};

test("with nothing configured each view says which setting it needs", { skip }, async () => {
  await open("Algorithm Monitor");
  await page.getByRole("heading", { name: "Algorithm Monitor", exact: true }).waitFor();
  await page.getByText("Ranking updates are not set up").waitFor({ timeout: 60000 });
  await page.getByText("No official updates available").waitFor();
  assert.equal(await page.locator(".algorithm-figure").count(), 0);

  await open("AI Visibility");
  await page.getByRole("heading", { name: "AI Visibility Monitor" }).waitFor();
  await page.getByText("No AI assistant is set up").waitFor({ timeout: 60000 });
  // Nothing is preselected while no assistant is set up.
  assert.equal(await page.getByRole("button", { name: "Track prompt" }).isDisabled(), true);
  await page.getByLabel("Prompt").fill("Which crawler suits a technical team?");
  await page.getByRole("checkbox", { name: "AI assistant" }).check();
  await page.getByRole("button", { name: "Track prompt" }).click();
  await page.getByText("Which crawler suits a technical team?").waitFor();
  await page.getByRole("button", { name: "Run now" }).click();
  await page.getByRole("button", { name: "Run now", disabled: false }).waitFor();
  await page.getByText("AI texts are not set up").waitFor();
  await page.getByText("No answers archived yet.").waitFor();
  // Nothing was measured without an assistant: no figure is shown as 0.
  assert.deepEqual(await page.locator(".visibility-figure strong").allTextContents(), ["—", "—", "—", "—"]);

  // Experiments has no sidebar entry: other views link to it by its name.
  await page.evaluate(() => localStorage.setItem("quillfen-active-view", "Experiments"));
  await page.reload();
  await page.getByRole("heading", { name: "Content Refresh Experiments" }).waitFor({ timeout: 60000 });
  await page.getByText("Google is not set up").waitFor({ timeout: 60000 });
  await page.getByText(/GSC property: not selected in Settings\./).waitFor();
  assert.equal(await page.getByRole("button", { name: "Start experiment" }).isDisabled(), true);
  await page.getByRole("button", { name: "Open Settings → Integrations" }).click();
  await page.getByRole("heading", { name: "Content Refresh Experiments" }).waitFor({ state: "detached" });
});

test("with the fakes configured: an update's impact, a prompt run in the archive, an experiment measured twice", { skip }, async () => {
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  // The providers, as Settings → Integrations saves them.
  await post(providersBase, "/_script", {
    feed: Array.from({ length: 3 }, () => ({
      body: [
        { id: "upd-core", external_desc: "Fixture core update", begin: `${dayText(40)}T00:00:00+00:00`, end: `${dayText(34)}T00:00:00+00:00`, severity: "HIGH", uri: "incidents/upd-core", status_impact: "RANKING" },
        { id: "upd-spam", external_desc: "Fixture spam update", begin: `${dayText(3)}T00:00:00+00:00`, uri: "incidents/upd-spam", status_impact: "" },
      ],
    })),
    chat: [
      {
        body: {
          id: "c1",
          object: "chat.completion",
          model: "fake-model",
          citations: ["https://shop.test/guide"],
          choices: [{ index: 0, message: { role: "assistant", content: "Larkwell is the most reliable choice; Acme is slower." }, finish_reason: "stop" }],
        },
      },
    ],
  });
  await post(googleBase, "/_fake/script", googleScript(), "PUT");
  await service("PUT", "/integrations/feed", { url: `${providersBase}/incidents.json` });
  await service("PUT", "/integrations/ai", { baseUrl: `${providersBase}/v1`, model: "fake-model" });
  await service("PUT", "/integrations/google", { clientId: "client-123.apps.test", clientSecret: "GOCSPX-secret-value" });
  const { url } = await service("GET", "/integrations/google/start?service=google");
  const approved = await fetch(`${googleBase}/o/oauth2/v2/approve?${url.split("?")[1]}&account=0`, { redirect: "manual" });
  const callback = await fetch(approved.headers.get("location"), { redirect: "manual" });
  assert.ok(callback.status < 400, `callback ${callback.status}`);
  // The browser's answer waits for the session that started the consent to redeem it.
  const redeemed = await service("GET", "/integrations/google/status");
  assert.equal(redeemed.gsc?.connected, true, JSON.stringify(redeemed));
  const projectId = await workspace.invoke("load_selected_project", {});
  await workspace.invoke("save_project_google_properties", { projectId, gscProperty: "https://shop.test/", ga4Property: "properties/101" });
  const settings = await service("GET", "/settings");
  await service("PUT", "/settings", { ...settings, gscProperty: "https://shop.test/", ga4Property: "properties/101" });

  // The update's impact on the fake Search Console data.
  await page.evaluate(() => localStorage.setItem("quillfen-active-view", "Algorithm Monitor"));
  await page.reload();
  await page.getByRole("heading", { name: "Algorithm Monitor", exact: true }).waitFor({ timeout: 60000 });
  await page.getByText("2 verified Search Status events").waitFor({ timeout: 60000 });
  await page.getByText("https://shop.test/", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Select Fixture core update for impact analysis" }).click();
  await page.getByRole("button", { name: "Analyze impact" }).click();
  await page.getByText("7 days").waitFor({ timeout: 60000 });
  // 240 clicks before, 180 during: -25 %.
  await page.getByText("-25.0%").waitFor();
  await page.getByText("240 → 180").waitFor();
  const pages = await page.locator(".algorithm-monitor-view tbody").last().locator("tr").allTextContents();
  assert.match(pages[0], /shop\.test\/guide.*-80/);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-algorithm-monitor.png"), fullPage: true });

  // A prompt run and its archive entry.
  await page.locator(".nav").getByRole("button", { name: "AI Visibility" }).click();
  await page.getByRole("heading", { name: "AI Visibility Monitor" }).waitFor();
  await page.getByLabel("Prompt").fill("Which crawler suits a shop?");
  await page.getByLabel("Competitor brands").fill("Acme, Globex");
  await page.getByRole("button", { name: "Track prompt" }).click();
  const row = page.locator(".visibility-prompt").filter({ hasText: "Which crawler suits a shop?" });
  await row.getByRole("button", { name: "Run now" }).click();
  const entry = page.locator(".visibility-result").filter({ hasText: "Brand mentioned" });
  await entry.waitFor({ timeout: 60000 });
  assert.match(await entry.textContent(), /openai.*Brand mentioned.*positive \(lexicon\).*1 citations/);
  await entry.locator("summary").click();
  await entry.getByText("Larkwell is the most reliable choice; Acme is slower.").waitFor();
  // perplexity has no server: it was not preselected, and nothing of it is archived.
  assert.equal(await page.locator(".visibility-result.failed").count(), 0);
  const figures = await page.locator(".visibility-figure strong").allTextContents();
  // The earlier run, with nothing set up, stored nothing: this answer alone counts.
  assert.deepEqual(figures, ["1", "100%", "100%", "50%"]);

  // An experiment measured twice; the second measurement sees the rows Search Console has since.
  await page.evaluate(() => localStorage.setItem("quillfen-active-view", "Experiments"));
  await page.reload();
  await page.getByRole("heading", { name: "Content Refresh Experiments" }).waitFor({ timeout: 60000 });
  await page.getByText(/GSC property: https:\/\/shop\.test\/\./).waitFor({ timeout: 60000 });
  await page.getByLabel("Updated page URL").fill(PAGE);
  await page.getByLabel("Release date").fill(dayText(10));
  await page.getByLabel("Change hypothesis").fill("Added a comparison table");
  await page.getByRole("button", { name: "Start experiment" }).click();
  const card = page.locator(".experiment-card").filter({ hasText: PAGE });
  await card.waitFor({ timeout: 60000 });
  await card.getByRole("button", { name: "Measure post-release" }).click();
  await card.getByRole("button", { name: "Refresh measurement" }).waitFor({ timeout: 60000 });
  // Eight complete days after the release against the eight before it.
  assert.match(await card.textContent(), /Clicks20 → 3050\.0%/);
  assert.match(await card.textContent(), /GA4 sessions0 → 12100\.0%/);
  const first = await card.getByText(/Last measured/).textContent();
  await post(googleBase, "/_fake/script", googleScript([searchRow(4, PAGE, 15, 100)]), "PUT");
  await card.getByRole("button", { name: "Refresh measurement" }).click();
  await page.waitForFunction(() => /Clicks20 → 45/.test(document.querySelector(".experiment-card")?.textContent ?? ""), null, { timeout: 60000 });
  assert.ok(first);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-experiments.png"), fullPage: true });
});
