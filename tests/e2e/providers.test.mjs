// Outside providers end to end, in Debian's Chromium with the real core behind the headless host
// and the real web service, against the loopback fakes of tests/fixtures/providers: with nothing
// set up every provider route answers 409 naming its setting and Integrations says so; a search
// provider set up in Settings → Integrations gives a rank check its position; a password reset
// mail reaches the SMTP sink and its link sets a new password once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { repo, browserTestSkip, start, stop, waitFor, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();

let fakes;
let fakeBase;
let smtpPort;
let workspace;
let page;
let token;

before(async () => {
  if (skip) return;
  fakes = start("python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = JSON.parse(await waitFor("the provider fakes", () => fakes.output.stdout.match(/^\{.*\}$/m)?.[0]));
  fakeBase = `http://127.0.0.1:${ports.http}`;
  smtpPort = ports.smtp;
  // Test mode lets the service's clients reach the loopback fakes.
  workspace = await startSignedInWorkspace({ requireFrom: require, serviceArgs: ["--test"] });
  ({ page } = workspace);
  token = await page.evaluate(() => localStorage.getItem("quillfen-token"));
});

after(async () => {
  await workspace?.close();
  if (fakes) await stop(fakes);
});

const service = (path, init = {}) =>
  fetch(`${workspace.serviceBase}${path}`, {
    ...init,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...(init.headers ?? {}) },
  });
const fake = (path, init) => fetch(`${fakeBase}${path}`, init).then((r) => (r.status === 204 ? null : r.json()));

async function openIntegrations() {
  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("tab", { name: "Integrations" }).click();
  await page.getByLabel("Integrations").waitFor();
}

test("unconfigured providers answer 409 naming the setting, and Integrations shows them as not configured", { skip }, async () => {
  const routes = [
    ["GET", "/serp/search?q=shoes", "Search results are not set up"],
    ["POST", "/ai/generate", "AI texts are not set up", { task: "t" }],
    ["POST", "/ai/content-opportunities", "AI texts are not set up", { topic: "t" }],
    ["GET", "/algorithm/updates", "Ranking updates are not set up"],
    ["GET", "/integrations/expired-domains?minDp=0&maxPages=1&tld=", "Expired domains are not set up"],
  ];
  for (const [method, path, text, body] of routes) {
    const answer = await service(path, { method, body: body ? JSON.stringify(body) : undefined });
    assert.equal(answer.status, 409, path);
    const message = (await answer.json()).error.message;
    assert.ok(message.startsWith(text) && message.endsWith("in Settings → Integrations"), message);
  }
  const reset = await fetch(`${workspace.serviceBase}/auth/password/request`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: workspace.email }),
  });
  assert.equal(reset.status, 409);
  assert.match((await reset.json()).error.message, /--reset-password EMAIL/);

  await openIntegrations();
  const search = page.getByRole("region", { name: "Search results" });
  await search.getByText("Not configured").waitFor();
  assert.equal(await page.locator(".integration-state.state-not_configured").count(), 11);
});

test("a search provider set up in Integrations gives a rank check its position", { skip }, async () => {
  await openIntegrations();
  const search = page.getByRole("region", { name: "Search results" });
  // This service's own origin is refused with a sentence, and the form keeps what was typed.
  const own = `${new URL(workspace.serviceBase).origin}/search.json`;
  await search.getByLabel("API endpoint").fill(own);
  await search.getByLabel("API key").fill("fake-search-key");
  await search.getByRole("button", { name: "Save" }).click();
  await search.getByText("API endpoint points at this Larkspan web service itself. Enter the address of the provider's own server.").waitFor();
  assert.equal(await search.getByLabel("API endpoint").inputValue(), own);
  assert.equal(await search.getByLabel("API key").inputValue(), "fake-search-key");
  // A server on this machine (the loopback fake) is the user's own: saved and used.
  await search.getByLabel("API endpoint").fill(`${fakeBase}/search.json`);
  await search.getByRole("button", { name: "Save" }).click();
  await search.getByText("Configured", { exact: true }).waitFor();
  // The key is never read back into the form.
  assert.equal(await search.getByLabel("API key").inputValue(), "");
  await search.getByRole("button", { name: "Test" }).click();
  await search.getByText("Connected", { exact: true }).waitFor();

  await fake("/_script", {
    method: "POST",
    body: JSON.stringify({
      search: [{ body: { organic_results: [
        { position: 1, title: "Other", link: "https://other.example/", snippet: "" },
        { position: 2, title: "Fixture", link: "https://fixture.example/shoes", snippet: "" },
      ] } }],
    }),
  });
  // The rank panel of the Autopilot view, reached through a notification's link.
  const note = await fetch(`${workspace.serviceBase}/test/notifications`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: workspace.email, title: "Autopilot", actionUrl: "app:SEO AI Autopilot" }),
  });
  assert.equal(note.status, 204);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.locator(".top-bar .notifications-bell").click();
  await page.locator(".notifications-panel").getByText("Autopilot 1").click();
  await page.getByRole("heading", { name: "SEO AI Autopilot" }).waitFor();
  const panel = page.locator(".rank-panel");
  await panel.getByLabel("Keywords").fill("trail shoes");
  await panel.getByRole("button", { name: "Add and check now" }).click();
  const projectId = await workspace.invoke("load_selected_project", {});
  const [tracker] = await waitFor("the recorded position", async () => {
    const trackers = await workspace.invoke("list_local_rank_trackers", { projectId, dueOnly: false });
    return trackers.length > 0 && trackers[0].position != null ? trackers : null;
  });
  assert.equal(tracker.position, 2);
  const sent = (await fake("/_log")).filter((r) => r.provider === "search" && r.query.q?.[0] === "trail shoes");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].query.num[0], "100");
});

test("a password reset mail reaches the sink and its link sets a new password once", { skip }, async () => {
  const put = await service("/integrations/smtp", {
    method: "PUT",
    body: JSON.stringify({ host: "127.0.0.1", port: smtpPort, security: "none", sender: "larkspan@example.com" }),
  });
  assert.equal(put.status, 200);
  const asked = await fetch(`${workspace.serviceBase}/auth/password/request`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: workspace.email }),
  });
  assert.equal(asked.status, 202);
  const mail = await waitFor("the reset mail", async () => (await fake("/_mail")).find((m) => m.to.includes(workspace.email)));
  const link = mail.text.match(/http:\/\/\S+\/auth\/reset\?token=[0-9a-f]{64}/)[0];

  const reset = await workspace.context.newPage();
  await reset.goto(link);
  await reset.getByLabel("New password").fill("Reset-Password-2027x");
  await reset.getByRole("button", { name: "Set new password" }).click();
  await reset.waitForLoadState();
  await reset.getByRole("heading", { name: "Password changed" }).waitFor();
  await reset.goto(link);
  await reset.getByRole("heading", { name: "Link no longer valid" }).waitFor();
  await reset.close();

  const login = await fetch(`${workspace.serviceBase}/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: workspace.email, password: "Reset-Password-2027x" }),
  });
  assert.equal(login.status, 200);
});
