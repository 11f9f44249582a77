// AI Visibility end to end, in Debian's Chromium with the real core behind the headless host and
// the real web service, against two OpenAI-compatible loopback fakes (tests/fixtures/providers):
// the AI provider on one, perplexity's own server (set up and tested in Settings → Integrations)
// on the other. A new prompt preselects exactly those two, the four others are marked "not set
// up"; a run asks both, each on its own server, counts the three URLs each answer names as its
// citations and archives no failure for an assistant nobody set up.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { repo, browserTestSkip, start, stop, waitFor, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let first;
let second;
let workspace;
let page;
let token;

async function startFake() {
  const child = start("python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = JSON.parse(await waitFor("a provider fake", () => child.output.stdout.match(/^\{.*\}$/m)?.[0]));
  return { child, base: `http://127.0.0.1:${ports.http}` };
}

before(async () => {
  if (skip) return;
  first = await startFake();
  second = await startFake();
  // The project's brand is "Acme" on acme.example, which the fakes' assistant answers name.
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    serviceArgs: ["--test"],
    projectName: "Acme",
    projectUrl: "https://acme.example",
  });
  ({ page } = workspace);
  token = await page.evaluate(() => localStorage.getItem("quillfen-token"));
});

after(async () => {
  await workspace?.close();
  for (const fake of [first, second]) if (fake) await stop(fake.child);
});

const service = (method, path, body) =>
  fetch(`${workspace.serviceBase}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: body ? JSON.stringify(body) : undefined,
  });
const chats = async (fake) => (await fetch(`${fake.base}/_log`).then((r) => r.json())).filter((r) => r.provider === "chat");

test("two assistants on two servers are both asked, their cited URLs counted, the others shown as not set up", { skip }, async () => {
  // The AI provider ("openai") as the service's API takes it; perplexity's server through the form.
  assert.equal((await service("PUT", "/integrations/ai", { baseUrl: `${first.base}/v1`, model: "house-model" })).status, 200);
  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("tab", { name: "Integrations" }).click();
  const card = page.getByRole("region", { name: "AI Visibility: perplexity" });
  await card.getByLabel("Base URL").fill(`${second.base}/v1`);
  await card.getByLabel("API key").fill("pplx-e2e-key");
  await card.getByLabel("Model").fill("sonar-e2e");
  await card.getByRole("button", { name: "Save" }).click();
  await card.getByText("Configured", { exact: true }).waitFor();
  await card.getByRole("button", { name: "Test" }).click();
  await card.getByText("Connected", { exact: true }).waitFor();

  await page.locator(".nav").getByRole("button", { name: "AI Visibility" }).click();
  await page.getByRole("heading", { name: "AI Visibility Monitor" }).waitFor();
  const box = (name) => page.getByRole("checkbox", { name });
  await waitFor("the set-up assistants preselected", async () => (await box("perplexity").isChecked()) || null);
  assert.equal(await box("AI assistant").isChecked(), true);
  for (const name of ["gemini", "claude", "copilot", "google-ai-overview"]) assert.equal(await box(name).isChecked(), false, name);
  assert.equal(await page.locator(".visibility-engines .visibility-unset").count(), 4);
  await page.locator(".visibility-setup").getByRole("button", { name: "Open Settings → Integrations" }).waitFor();

  await page.getByLabel("Prompt").fill("Which trail running shoes last longest?");
  await page.getByLabel("Competitor brands").fill("Brightmetric, Globex");
  await page.getByRole("button", { name: "Track prompt" }).click();
  const row = page.locator(".visibility-prompt").filter({ hasText: "Which trail running shoes last longest?" });
  await row.getByText("openai · perplexity · competitors: Brightmetric, Globex").waitFor();
  await row.getByRole("button", { name: "Run now" }).click();
  await waitFor("both answers archived", async () => ((await page.locator(".visibility-result").count()) === 2 ? true : null), 60000);

  const entries = await page.locator(".visibility-result summary").allTextContents();
  assert.deepEqual(entries.map((t) => t.match(/^(openai|perplexity)/)?.[1]).sort(), ["openai", "perplexity"]);
  for (const text of entries) assert.match(text, /Brand mentioned.*3 citations/, text);
  assert.equal(await page.locator(".visibility-result.failed").count(), 0);
  // Two runs, both mentioning the brand and citing; one competitor mention each: 2 / (2 + 2).
  assert.deepEqual(await page.locator(".visibility-figure strong").allTextContents(), ["2", "100%", "100%", "50%"]);

  const perplexity = page.locator(".visibility-result").filter({ hasText: /^perplexity/ });
  await perplexity.locator("summary").click();
  await perplexity.getByText(/Answer from sonar-e2e/).waitFor();
  for (const url of ["https://acme.example/trail-guide", "https://reviews.example/trail-shoes", "https://blog.example/best-shoes"]) {
    await perplexity.getByRole("link", { name: url }).waitFor();
  }

  // Each assistant was asked on its own server, with its own key.
  const asked = await chats(first);
  assert.equal(asked.length, 1);
  assert.match(asked[0].body, /house-model/);
  const [tested, run] = await chats(second);
  assert.ok(tested && run);
  assert.equal(run.headers.authorization, "Bearer pplx-e2e-key");
  assert.match(run.body, /Which trail running shoes last longest\?/);

  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.locator(".visibility-form").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, "ui-ai-visibility.png") });
  }
});
