// The frame, sign-in, projects and the account view in Debian's Chromium, with the real core
// behind the headless host and the real local web service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { bin, freshDir, repo, start, stop, waitFor, browserTestSkip, webBinary as WEB, openTestBrowser } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS; // a folder; screenshots are taken only when set

let host;
let web;
let base;
let hostToken;
let api;
let account;
let context;
let page;
const sent = [];

async function core(name, args) {
  const answer = await fetch(`${base}/invoke/${name}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${hostToken}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  }).then((r) => r.json());
  if (!answer.ok) throw new Error(answer.message);
  return answer.value;
}

async function service(path, token, init = {}) {
  const r = await fetch(api + path, {
    ...init,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...(init.headers ?? {}) },
  });
  return { status: r.status, body: r.status === 204 ? null : await r.json().catch(() => null) };
}

const storedToken = () => page.evaluate(() => localStorage.getItem("quillfen-token"));

before(async () => {
  if (skip) return;
  host = start(bin.host, { args: ["--ui", bin.uiDist], env: { XDG_DATA_HOME: freshDir() } });
  const line = await waitFor("the host's address", () => host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/));
  base = `http://127.0.0.1:${line[1]}`;
  hostToken = line[2];
  const data = freshDir("larkspan-web-");
  // A scripted first account: this test signs in with its printed temporary password.
  web = start(WEB, { args: ["--data-dir", data, "--port", "0", "--allow-origin", base, "--first-account", "owner@larkspan.localhost"] });
  const listening = await waitFor("the web service", () => web.output.stdout.match(/listening on (http:\/\/\S+)/));
  api = listening[1];
  account = {
    email: web.output.stdout.match(/E-mail:\s+(\S+)/)[1],
    password: web.output.stdout.match(/Temporary password:\s+(\S+)/)[1],
  };
  context = await openTestBrowser(require, { base, hostToken: hostToken, serviceBase: api, viewport: { width: 1360, height: 860 } });
  page = await context.newPage();
  page.on("request", (r) => sent.push(`${r.method()} ${r.url()}`));
  await page.goto(base + "/");
});

after(async () => {
  await context?.close();
  if (web) await stop(web);
  if (host) await stop(host);
});

const passwordRequests = () => sent.filter((r) => r === `PUT ${api}/auth/password`).length;

test("sign-in, the temporary password and the workspace", { skip }, async () => {
  await page.getByRole("heading", { name: "Welcome back." }).waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-sign-in.png") });
  }
  await page.getByLabel("Email address").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("heading", { name: "Change the temporary password." }).waitFor();
  await page.getByLabel("Current password").fill(account.password);
  await page.getByLabel("New password", { exact: true }).fill("Stronger-Password-2026");
  await page.getByLabel("Confirm new password").fill("Stronger-Password-2027");
  await page.getByRole("button", { name: "Secure account" }).click();
  await page.getByText("Passwords do not match").waitFor();
  assert.equal(passwordRequests(), 0);
  await page.getByLabel("Confirm new password").fill("Stronger-Password-2026");
  await page.getByRole("button", { name: "Secure account" }).click();
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
  assert.equal(passwordRequests(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem("quillfen-password-change-required")), null);
});

async function addProject(name, url) {
  await page.getByRole("button", { name: "Add project" }).click();
  await page.getByPlaceholder("My website").fill(name);
  await page.getByPlaceholder("https://example.com").fill(url);
  await page.getByRole("button", { name: "Create project" }).click();
  await page.getByRole("heading", { name, exact: true }).waitFor();
}

async function chooseProject(name) {
  const control = page.getByLabel("Current project");
  if ((await control.evaluate((e) => e.tagName)) === "SELECT") await control.selectOption({ label: name });
  else {
    await control.click();
    await page.getByRole("option", { name: new RegExp(name) }).click();
  }
}

test("projects: create two, switch, delete the selected one", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Projects" }).click();
  await page.getByText("Manage the websites available in your SEO workspace.").waitFor();
  await addProject("Acme Shop", "acme.example");
  await addProject("Birch Books", "https://birch.example");
  // The same host in other letters is refused before any request.
  const posts = sent.filter((r) => r === `POST ${api}/projects`).length;
  await page.getByRole("button", { name: "Add project" }).click();
  await page.getByPlaceholder("My website").fill("Again");
  await page.getByPlaceholder("https://example.com").fill("ACME.example");
  await page.getByRole("button", { name: "Create project" }).click();
  await page.getByText("A project with this website URL already exists in your account").first().waitFor();
  assert.equal(sent.filter((r) => r === `POST ${api}/projects`).length, posts);
  await page.locator(".modal-close").click();

  const token = await storedToken();
  const projects = (await service("/projects", token)).body;
  const acme = projects.find((p) => p.name === "Acme Shop");
  const birch = projects.find((p) => p.name === "Birch Books");
  assert.equal(acme.domain, "https://acme.example");

  await chooseProject("Birch Books");
  await waitFor("the saved selection", async () => (await core("load_selected_project", {})) === String(birch.id));
  const propertiesReady = await core("load_project_google_properties", { projectId: String(birch.id) }).then(
    () => true,
    () => false,
  );
  if (propertiesReady) {
  // The account settings follow the selected project's Google properties, empty ones included.
  const settings = await waitFor("the synchronised settings", async () => {
    const body = (await service("/settings", token)).body;
    return body && "gscProperty" in body ? body : null;
  });
  assert.equal(settings.gscProperty, "");
  assert.equal(settings.ga4Property, "");
  }

  // The switch remounts the view under the new project: wait for it before acting in it.
  await page.waitForFunction(() => document.querySelector(".top-bar .project-mark")?.textContent === "BI");
  await page.getByRole("button", { name: "Delete Birch Books" }).waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-workspace-projects.png") });
  await page.evaluate((id) => localStorage.setItem(`tracked-keywords:${id}`, "[]"), birch.id);
  await page.getByRole("button", { name: "Delete Birch Books" }).click();
  await page.getByRole("button", { name: "Delete permanently" }).click();
  await waitFor("the next selection", async () => (await core("load_selected_project", {})) === String(acme.id));
  assert.equal(await page.evaluate((id) => localStorage.getItem(`tracked-keywords:${id}`), birch.id), null);
  assert.deepEqual((await service("/projects", token)).body.map((p) => p.name), ["Acme Shop"]);
});

test("a stored Monitoring opens Monitoring again", { skip }, async () => {
  await page.evaluate(() => localStorage.setItem("quillfen-active-view", "Monitoring"));
  await page.reload();
  await page.getByRole("heading", { name: "Technical Monitoring" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("quillfen-active-view")), "Monitoring");
});

test("a view that fails while rendering shows the error card, and reloading restores it", { skip }, async () => {
  // The core answers the crawl view's profile list with an object where a list belongs: the
  // options panel throws while rendering it, as any view fed a wrong shape would.
  const command = `${base}/invoke/list_crawl_config_profiles`;
  await page.route(command, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: {} }) }),
  );
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  const card = page.getByRole("alert").filter({ hasText: "This view could not be displayed" });
  await card.waitFor();
  assert.match(await card.textContent(), /APPLICATION ERROR/);
  assert.equal(await page.getByLabel("Start URL").count(), 0);
  await page.unroute(command);
  await page.getByRole("button", { name: "Reload application" }).click();
  // The reload comes back to the stored view, now working.
  await page.getByLabel("Start URL").waitFor();
  assert.equal(await card.count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("quillfen-active-view")), "Site Crawl");
});

test("a revoked session returns to sign-in", { skip }, async () => {
  const token = await storedToken();
  assert.equal((await service("/auth/logout", token, { method: "POST" })).status < 300, true);
  // Opening the profile asks the service; a background call (notifications, projects) may be
  // refused first and show the sign-in screen before the menu is reached, which is the same end.
  const quick = { timeout: 3000 };
  await page.locator(".sidebar").getByRole("button", { name: "Open account menu" }).click(quick).catch(() => undefined);
  await page.getByRole("menuitem", { name: "Profile" }).click(quick).catch(() => undefined);
  const block = page.getByRole("alert").filter({ hasText: "You were signed out" });
  await block.waitFor();
  assert.match(await block.textContent(), /Your session has expired or access was revoked\. Please sign in again\./);
  await page.waitForFunction(() => localStorage.getItem("quillfen-token") === null);
});
