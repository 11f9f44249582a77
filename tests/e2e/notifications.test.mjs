// The bell, its polling and the service status badge in Debian's Chromium, with the real core
// behind the headless host and the real web service started in its test mode.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { bin, freshDir, repo, start, stop, waitFor, browserTestSkip, CHROMIUM, webBinary as WEB } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();

let host;
let web;
let base;
let api;
let email;
let token;
let context;
let page;

async function service(path, init = {}) {
  const r = await fetch(api + path, {
    ...init,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...(init.headers ?? {}) },
  });
  const body = r.status === 204 ? null : await r.json().catch(() => null);
  if (r.status >= 300) throw new Error(`${init.method ?? "GET"} ${path}: ${r.status} ${JSON.stringify(body)}`);
  return body;
}
const post = (path, body) => service(path, { method: "POST", body: JSON.stringify(body ?? {}) });

before(async () => {
  if (skip) return;
  host = start(bin.host, { args: ["--ui", bin.uiDist], env: { XDG_DATA_HOME: freshDir() } });
  const line = await waitFor("the host's address", () => host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/));
  base = `http://127.0.0.1:${line[1]}`;
  web = start(WEB, { args: ["--test", "--port", "0", "--allow-origin", base, "--first-account", "owner@larkspan.localhost"] });
  api = (await waitFor("the web service", () => web.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  email = web.output.stdout.match(/E-mail:\s+(\S+)/)[1];
  const temporary = web.output.stdout.match(/Temporary password:\s+(\S+)/)[1];

  // Signed in through the service itself: the sign-in screens have their own tests.
  token = (await post("/auth/login", { email, password: temporary })).token;
  await service("/auth/password", {
    method: "PUT",
    body: JSON.stringify({ currentPassword: temporary, newPassword: "Notifications-Test-2026" }),
  });
  await service("/notifications", { method: "DELETE" }); // the welcome message
  await post("/test/notifications", { email, count: 120 });

  const { chromium } = require("playwright-core");
  context = await chromium.launchPersistentContext(freshDir("larkspan-chromium-"), {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1360, height: 860 },
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
  });
  // Every wait of a page gets the suite's bound of a minute, as in support.mjs.
  context.setDefaultTimeout(60000);
  await context.addInitScript(({ b, t, s, k }) => {
    window.__LARKSPAN_TEST_HOST__ = { base: b, token: t };
    window.__LARKSPAN_SERVICE_BASE__ = s;
    window.__LARKSPAN_ONBOARDING_DONE__ = true;
    if (localStorage.getItem("quillfen-token") === null) localStorage.setItem("quillfen-token", k);
    // Counts the interface's notification requests so a test can show that none was sent.
    const original = window.fetch.bind(window);
    window.__notificationRequests = 0;
    window.fetch = (input, init) => {
      const url = typeof input === "string" ? input : input.url;
      if (new URL(url, location.href).pathname.endsWith("/notifications")) window.__notificationRequests += 1;
      return original(input, init);
    };
  }, { b: base, t: line[2], s: api, k: token });
  page = await context.newPage();
  await page.goto(base + "/");
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
});

after(async () => {
  await context?.close();
  if (web) await stop(web);
  if (host) await stop(host);
});

const bell = () => page.locator(".top-bar .notifications-bell");

// Sends a window "focus" and reports how many notification requests it started. The request
// starts inside the listener, so a turn of the event loop is enough to see it or its absence.
const focusRequests = () =>
  page.evaluate(async () => {
    const before = window.__notificationRequests;
    window.dispatchEvent(new Event("focus"));
    await new Promise((r) => setTimeout(r, 0));
    return window.__notificationRequests - before;
  });

test("one bell in the top bar; 120 unread show 99+", { skip }, async () => {
  assert.equal(await page.locator(".notifications-bell").count(), 1);
  const full = page.getByRole("button", { name: "Notifications, 120 unread" });
  await full.waitFor();
  assert.equal(await full.locator(".notifications-badge").textContent(), "99+");
  assert.match(await bell().getAttribute("class"), /has-unread/);

  await full.click();
  await page.locator(".notifications-panel").getByText("120 unread").waitFor();
  await page.locator(".notifications-panel").getByRole("button", { name: "Mark all as read" }).click();
  await page.getByText("You're all caught up").waitFor();
  assert.equal(await bell().getAttribute("aria-label"), "Notifications");
  assert.equal(await bell().locator(".notifications-badge").count(), 0);
  // The service agrees: nothing is left unread.
  assert.equal((await service("/notifications")).filter((n) => !n.readAt).length, 0);
  await page.locator(".notifications-panel").getByRole("button", { name: "Close" }).click();
});

test("a 404 ends notification polling for the page's life", { skip }, async () => {
  await post("/test/notifications", { email, count: 2 });
  assert.equal(await focusRequests(), 1);
  await page.getByRole("button", { name: "Notifications, 2 unread" }).waitFor();

  await post("/test/notifications/missing", { missing: true });
  assert.equal(await focusRequests(), 1);
  await page.getByRole("button", { name: "Notifications", exact: true }).waitFor();

  // The service offers notifications again, but the page no longer asks: not on focus, not on
  // opening the panel, and the bell never shows a badge again.
  await post("/test/notifications/missing", { missing: false });
  await post("/test/notifications", { email, count: 3 });
  assert.equal(await focusRequests(), 0);
  const sent = await page.evaluate(() => window.__notificationRequests);
  await bell().click();
  await page.locator(".notifications-panel").getByText("No notifications").waitFor();
  assert.equal(await page.evaluate(() => window.__notificationRequests), sent);
  assert.equal(await bell().locator(".notifications-badge").count(), 0);
  // A 404 on notifications is not an error worth a notice.
  assert.equal(await page.getByRole("alert").count(), 0);
  await page.locator(".notifications-panel").getByRole("button", { name: "Close" }).click();

  // A reload starts over: the two from before and the three added while the page did not ask.
  await page.reload();
  await page.getByRole("button", { name: "Notifications, 5 unread" }).waitFor();
});

// The service is on this machine: a browser that believes it has no network still reaches it.
test("the status badge says Online with the browser offline and the service answering", { skip }, async () => {
  const badge = page.locator(".top-bar .status-badge");
  await waitFor("the badge to read Online", async () => (await badge.textContent()) === "Online", 60000);
  let probes = 0;
  const count = (response) => {
    if (new URL(response.url()).pathname.endsWith("/health")) probes += 1;
  };
  page.on("response", count);
  const original = await page.evaluate(() => {
    const own = Object.getOwnPropertyDescriptor(Navigator.prototype, "onLine");
    Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => false });
    window.__onLine = own;
    window.dispatchEvent(new Event("offline"));
    return navigator.onLine;
  });
  assert.equal(original, false);
  try {
    // Each "offline" asks for the health at once; once a second answer arrived the first one
    // has been shown.
    await waitFor("a health probe", () => probes >= 1, 60000);
    await page.evaluate(() => window.dispatchEvent(new Event("offline")));
    await waitFor("a second health probe", () => probes >= 2, 60000);
    assert.equal(await badge.textContent(), "Online");
  } finally {
    page.off("response", count);
    await page.evaluate(() => Object.defineProperty(Navigator.prototype, "onLine", window.__onLine));
  }
});

test("the status badge goes Offline while the service is stopped", { skip }, async () => {
  const badge = page.locator(".top-bar .status-badge");
  await waitFor("the badge to read Online", async () => (await badge.textContent()) === "Online", 60000);
  await stop(web);
  web = undefined;
  // Going online again asks for the health at once instead of at the next 10 s probe.
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  await waitFor("the badge to read Offline", async () => (await badge.textContent()) === "Offline", 60000);
  assert.match(await badge.getAttribute("class"), /offline/);
});
