// "Run AI analysis" end to end, in Debian's Chromium with the real core behind the headless host
// and the real web service in test mode: a crawled loopback site, the fake Google holding its
// Search Console and Analytics rows, and the loopback fakes of tests/fixtures/providers for search
// results and the model server. The run sends the site's own evidence to the model, and the
// content opportunities the model answers, and only those, appear as AI findings in AI Analysis.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { repo, buildDir, browserTestSkip, start, stop, waitFor, chainSite, crawlFromView, listenOnLoopback, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const fakeGoogleBinary = join(buildDir, "tests", "services", "web", "larkspan_fake_google");
const skip = browserTestSkip({ also: [["the fake Google", existsSync(fakeGoogleBinary)]] });
const DAY = 86_400_000;
const dayText = (back) => new Date(Date.now() - back * DAY).toISOString().slice(0, 10);

let site;
let siteUrl;
let providers;
let providersBase;
let google;
let googleBase;
let workspace;
let page;

before(async () => {
  if (skip) return;
  site = chainSite({ pages: 4, delayMs: 0 });
  siteUrl = await listenOnLoopback(site);
  providers = start("/usr/bin/python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = await waitFor("the provider fakes", () => providers.output.stdout.match(/"http": (\d+)/));
  providersBase = `http://127.0.0.1:${ports[1]}`;
  google = start(fakeGoogleBinary);
  googleBase = (await waitFor("the fake Google", () => google.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    projectUrl: siteUrl,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" },
    serviceArgs: ["--test", "--test-google-base", googleBase],
  });
  ({ page } = workspace);
  await crawlFromView(page, siteUrl, { projectAddress: siteUrl.replace(/\/$/, "") });
});

after(async () => {
  await workspace?.close();
  if (providers) await stop(providers);
  if (google) await stop(google);
  site?.close();
});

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

const send = (base, path, body, method = "POST") =>
  fetch(`${base}${path}`, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

// What the model answers: two opportunities on the crawled pages, worded so that nothing else in
// the workspace could have produced them.
const OPPORTUNITIES = [
  {
    title: "Write a sizing guide for trail runners",
    primaryKeyword: "trail shoe sizing",
    rationale: "Page 1 ranks on page one for sizing queries without answering them.",
    category: "existing-page",
    impact: "High",
    confidence: "High",
    effort: "Low",
    targetUrl: `${siteUrl}p1`,
    acceptanceCriteria: ["A sizing table"],
  },
  {
    title: "Add a waterproofing comparison hub",
    primaryKeyword: "waterproof trail shoes",
    rationale: "Impressions with no clicks for comparison queries.",
    category: "new-page",
    impact: "Medium",
    confidence: "Medium",
    effort: "Medium",
    targetUrl: `${siteUrl}p2`,
  },
];

test("Run AI analysis sends the site's evidence to the model and shows its content opportunities", { skip, timeout: 600000 }, async () => {
  const searchRow = (query, path, clicks, impressions, position) => ({ date: dayText(10), query, page: `${siteUrl}${path}`, clicks, impressions, position });
  await send(googleBase, "/_fake/script", {
    clientId: "client-123.apps.test",
    clientSecret: "GOCSPX-secret-value",
    accounts: [
      {
        email: "owner@shop.test",
        sites: [{ siteUrl, permissionLevel: "siteOwner" }],
        accountSummaries: [
          { name: "accountSummaries/1", account: "accounts/1", displayName: "Shop", propertySummaries: [{ property: "properties/101", displayName: "Shop" }] },
        ],
        searchRows: [searchRow("trail shoe sizing", "p1", 3, 900, 7), searchRow("waterproof trail shoes", "p2", 0, 400, 12)],
        analyticsRows: [{ date: dayText(10), landingPage: "/p1", channel: "Organic Search", sessions: 14, engagedSessions: 9, keyEvents: 1 }],
      },
    ],
  }, "PUT");
  await send(providersBase, "/_script", {
    chat: [{ body: { id: "c1", object: "chat.completion", model: "fake-model", choices: [
      { index: 0, message: { role: "assistant", content: "```json\n" + JSON.stringify({ opportunities: OPPORTUNITIES }) + "\n```" }, finish_reason: "stop" },
    ] } }],
  });

  // The providers and the project's properties, as Settings and the project save them.
  await service("PUT", "/integrations/search", { endpoint: `${providersBase}/search.json`, apiKey: "fake-search-key" });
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
  await workspace.invoke("save_project_google_properties", { projectId, gscProperty: siteUrl, ga4Property: "properties/101" });
  const settings = await service("GET", "/settings");
  await service("PUT", "/settings", { ...settings, gscProperty: siteUrl, ga4Property: "properties/101" });

  await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
  await page.getByRole("heading", { name: "Fixture", exact: true }).waitFor({ timeout: 60000 });
  await page.getByRole("button", { name: "Run AI analysis" }).click();
  // Without the model's opportunities the run would still end, as a standard analysis.
  const status = page.locator(".overview-run-text > span");
  await status.filter({ hasText: /analysis complete|Analysis failed/ }).waitFor({ timeout: 240000 });
  assert.match(await status.textContent(), /^AI analysis complete/);

  // The model was asked once, with this site's queries, pages and search results.
  const log = await (await fetch(`${providersBase}/_log`)).json();
  const asked = log.filter((r) => r.provider === "chat");
  assert.equal(asked.length, 1, JSON.stringify(asked.map((r) => r.path)));
  const evidence = JSON.parse(JSON.parse(asked[0].body).messages.find((m) => m.role === "user").content.replace(/^Evidence \(JSON\):\n/, ""));
  assert.deepEqual(evidence.keywords.map((k) => k.query).sort(), ["trail shoe sizing", "waterproof trail shoes"]);
  assert.deepEqual(evidence.existingPages.sort(), [`${siteUrl}p1`, `${siteUrl}p2`]);
  assert.ok(evidence.serpHeadings.some((h) => h.includes("trail shoe sizing")), evidence.serpHeadings.join(" | "));

  // AI Analysis lists the model's opportunities as AI findings, and no other.
  await page.locator(".nav").getByRole("button", { name: "AI Analysis" }).click();
  const table = page.locator(".issues-table");
  await table.getByRole("heading", { name: "Optimization backlog" }).waitFor({ timeout: 60000 });
  await page.getByRole("button", { name: "Filter by source" }).click();
  await page.getByRole("option", { name: "AI detected" }).click();
  await table.getByText(OPPORTUNITIES[0].title).waitFor({ timeout: 60000 });
  const rows = table.locator("tbody tr");
  const titles = await rows.locator(".issue-cell strong").allTextContents();
  assert.deepEqual(titles.sort(), OPPORTUNITIES.map((o) => o.title).sort());
  const sizing = rows.filter({ hasText: OPPORTUNITIES[0].title });
  assert.match(await sizing.textContent(), /AI.*Content Optimization/);
  await sizing.getByRole("button", { name: "Fix instructions" }).click();
  await page.getByRole("dialog").getByText(/Primary keyword: trail shoe sizing/).waitFor();
});
