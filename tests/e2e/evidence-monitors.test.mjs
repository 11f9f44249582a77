// Algorithm Monitor, AI Visibility and Content Refresh Experiments in Debian's Chromium with the
// real core behind the headless host and the real web service, with no provider configured:
// each view names the setting it needs and shows no figure it does not have.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let workspace;
let page;

before(async () => {
  if (skip) return;
  workspace = await startSignedInWorkspace({ requireFrom: require });
  ({ page } = workspace);
});

after(async () => {
  await workspace?.close();
});

const open = async (name) => {
  await page.locator(".nav").getByRole("button", { name }).click();
};

test("with nothing configured each view says which setting it needs", { skip }, async () => {
  await open("Algorithm Monitor");
  await page.getByRole("heading", { name: "Algorithm Monitor", exact: true }).waitFor();
  await page.getByText("Ranking updates are not set up").waitFor({ timeout: 30000 });
  await page.getByText("No official updates available").waitFor();
  assert.equal(await page.locator(".algorithm-figure").count(), 0);

  await open("AI Visibility");
  await page.getByRole("heading", { name: "AI Visibility Monitor" }).waitFor();
  await page.getByText("AI texts are not set up").waitFor({ timeout: 30000 });
  await page.getByLabel("Prompt").fill("Which crawler suits a technical team?");
  await page.getByRole("button", { name: "Track prompt" }).click();
  await page.getByText("Which crawler suits a technical team?").waitFor();
  await page.getByRole("button", { name: "Run now" }).click();
  await page.getByRole("button", { name: "Run now", disabled: false }).waitFor();
  await page.getByText("No answers archived yet.").waitFor();
  assert.equal(await page.locator(".visibility-figure strong").first().textContent(), "0");

  // Experiments has no sidebar entry: other views link to it by its name.
  await page.evaluate(() => localStorage.setItem("quillfen-active-view", "Experiments"));
  await page.reload();
  await page.getByRole("heading", { name: "Content Refresh Experiments" }).waitFor({ timeout: 30000 });
  await page.getByText("Google is not set up").waitFor({ timeout: 30000 });
  await page.getByText(/GSC property: not selected in Settings\./).waitFor();
  assert.equal(await page.getByRole("button", { name: "Start experiment" }).isDisabled(), true);
  await page.getByRole("button", { name: "Open Settings → Integrations" }).click();
  await page.getByRole("heading", { name: "Content Refresh Experiments" }).waitFor({ state: "detached" });
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
