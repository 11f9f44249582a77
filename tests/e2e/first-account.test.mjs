// A new installation in Debian's Chromium: the web service starts with a fresh data folder and
// no account, the sign-in screen offers to create it, and the service accepts that once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { bin, freshDir, repo, start, stop, waitFor, browserTestSkip, webBinary as WEB, openTestBrowser } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS; // a folder; screenshots are taken only when set
const PASSWORD = "Owner-Password-2026";

let host;
let web;
let api;
let context;
let page;

async function service(path, { token, method = "GET", body } = {}) {
  const r = await fetch(api + path, {
    method,
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json().catch(() => null) };
}

before(async () => {
  if (skip) return;
  host = start(bin.host, { args: ["--ui", bin.uiDist], env: { XDG_DATA_HOME: freshDir() } });
  const line = await waitFor("the host's address", () => host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/));
  const base = `http://127.0.0.1:${line[1]}`;
  // No --first-account and no LARKSPAN_FIRST_ACCOUNT: the installation starts without an account.
  web = start(WEB, {
    args: ["--data-dir", freshDir("larkspan-web-"), "--port", "0", "--allow-origin", base],
    env: { LARKSPAN_FIRST_ACCOUNT: "" },
  });
  api = (await waitFor("the web service", () => web.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  context = await openTestBrowser(require, { base, hostToken: line[2], serviceBase: api, viewport: { width: 1360, height: 860 } });
  page = await context.newPage();
  await page.goto(base + "/");
});

after(async () => {
  await context?.close();
  if (web) await stop(web);
  if (host) await stop(host);
});

test("the window creates the first account once; the service refuses a second", { skip }, async () => {
  assert.doesNotMatch(web.output.stdout, /Temporary password/);
  await page.getByRole("heading", { name: "Create your account." }).waitFor();
  await page.getByText("Minimum 12 characters, upper/lower case and a number.").waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-sign-in-first-account.png") });
  }
  await page.getByLabel("Name").fill("Ada Owner");
  await page.getByLabel("Email address").fill("ada@example.com");
  await page.getByLabel("Password").fill("weakpassword");
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByText(/at least 12 characters, with upper and lower case letters and a number/).waitFor();
  assert.equal((await service("/auth/first-account")).body.accountExists, false);

  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Create account" }).click();
  // Signed in at once: no temporary password to replace.
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
  const token = await page.evaluate(() => localStorage.getItem("quillfen-token"));
  const me = await service("/auth/me", { token });
  assert.equal(me.status, 200);
  assert.equal(me.body.email, "ada@example.com");
  assert.equal(me.body.name, "Ada Owner");
  assert.equal(me.body.mustChangePassword, false);

  const again = await service("/auth/first-account", {
    method: "POST",
    body: { name: "Eve", email: "eve@example.com", password: "Second-Owner-2026" },
  });
  assert.equal(again.status, 409);
  assert.equal(again.body.error.message, "An account already exists on this installation. Sign in with it instead.");
  assert.equal((await service("/auth/first-account")).body.accountExists, true);
  assert.equal((await service("/auth/login", { method: "POST", body: { email: "eve@example.com", password: "Second-Owner-2026" } })).status, 401);
  assert.doesNotMatch(web.output.stdout + web.output.stderr, new RegExp(PASSWORD));

  // Signed out, the window offers sign-in again, and the chosen password opens the account.
  await page.evaluate(() => localStorage.removeItem("quillfen-token"));
  await page.reload();
  await page.getByRole("heading", { name: "Welcome back." }).waitFor();
  await page.getByLabel("Email address").fill("ada@example.com");
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
});
