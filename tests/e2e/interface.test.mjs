// The built interface in Debian's Chromium (playwright-core, never a downloaded browser), served
// by the headless host with the real core behind it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { bin, freshDir, repo, start, stop, waitFor, browserTestSkip, CHROMIUM } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip({ web: false });

let host;
let base;
let token;
let context;

before(async () => {
  if (skip) return;
  // No web service here: its address is a closed port, so a Larkspan running on this machine
  // does not answer for it.
  host = start(bin.host, { args: ["--ui", bin.uiDist], env: { XDG_DATA_HOME: freshDir(), LARKSPAN_WEB_SERVICE: "http://127.0.0.1:9" } });
  const line = await waitFor("the host's address", () =>
    host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/),
  );
  base = `http://127.0.0.1:${line[1]}`;
  token = line[2];
  const { chromium } = require("playwright-core");
  context = await chromium.launchPersistentContext(freshDir("larkspan-chromium-"), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  // Every wait of a page gets the suite's bound of a minute, as in support.mjs.
  context.setDefaultTimeout(60000);
  await context.addInitScript(({ b, t }) => {
    window.__LARKSPAN_TEST_HOST__ = { base: b, token: t };
  }, { b: base, t: token });
});

after(async () => {
  await context?.close();
  if (host) await stop(host);
});

async function openPage(path = "/") {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  // These pages run without the web service, so the sign-in screen's question whether an account
  // exists goes unanswered; any other failed load is a problem.
  const unanswered = (m) => m.text().startsWith("Failed to load resource") && URL.canParse(m.location().url) &&
    new URL(m.location().url).pathname.startsWith("/api/larkspan/");
  page.on("console", (m) => m.type() === "error" && !unanswered(m) && problems.push(m.text()));
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  await page.goto(base + path);
  await page.waitForSelector(".brand-name");
  return { page, problems, requests };
}

test("the entry document and the mounted frame", { skip }, async () => {
  const { page, problems } = await openPage();
  const doc = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    theme: document.querySelector('meta[name="theme-color"]')?.getAttribute("content"),
    charset: document.characterSet,
    modules: [...document.querySelectorAll('script[type="module"]')].map((s) => s.getAttribute("src")),
    inline: [...document.querySelectorAll("script")].filter((s) => !s.src).length,
    sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
    roots: document.querySelectorAll("#root").length,
    viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
    // What the document itself put in the body, before the interface mounted into it.
    bodyChildren: [...document.body.children].map((e) => `${e.tagName.toLowerCase()}#${e.id}`),
  }));
  assert.equal(doc.lang, "en");
  assert.equal(doc.title, "Larkspan");
  assert.equal(doc.theme, "#07100d");
  assert.equal(doc.charset, "UTF-8");
  assert.equal(doc.modules.length, 1);
  assert.match(doc.modules[0], /^\/assets\/index-[\w-]+\.js$/);
  assert.equal(doc.inline, 0);
  assert.equal(doc.sheets.length, 1);
  assert.match(doc.sheets[0], /^\/assets\/index-[\w-]+\.css$/);
  assert.equal(doc.roots, 1);
  assert.equal(doc.viewport, "width=device-width, initial-scale=1.0");
  assert.deepEqual(doc.bodyChildren, ["div#root"]);
  assert.equal(await page.textContent(".brand-name"), "Larkspan");
  assert.deepEqual(problems, []);
  await page.close();
});

test("design tokens: Manrope in five weights on the dark palette", { skip }, async () => {
  const { page } = await openPage();
  // A stored token opens the workspace, whose sidebar carries the layout tokens.
  await page.evaluate(() => localStorage.setItem("quillfen-token", "stale"));
  await page.reload();
  await page.waitForSelector(".sidebar");
  const style = await page.evaluate(async () => {
    await document.fonts.ready;
    const weights = [400, 500, 600, 700, 800];
    await Promise.all(weights.map((w) => document.fonts.load(`${w} 16px Manrope`)));
    const root = getComputedStyle(document.documentElement);
    return {
      loaded: weights.map((w) => document.fonts.check(`${w} 16px Manrope`)),
      faces: [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Manrope" && f.status === "loaded").length,
      family: getComputedStyle(document.body).fontFamily,
      green: root.getPropertyValue("--green").trim(),
      control: root.getPropertyValue("--app-control-height").trim(),
      background: getComputedStyle(document.documentElement).backgroundColor,
      sidebar: getComputedStyle(document.querySelector(".sidebar")).width,
      color: getComputedStyle(document.body).color,
    };
  });
  assert.deepEqual(style.loaded, [true, true, true, true, true]);
  assert.equal(style.faces, 5);
  assert.match(style.family, /^"?Manrope"?, system-ui, sans-serif$/);
  assert.equal(style.green, "#25e59a");
  assert.equal(style.control, "40px");
  assert.equal(style.background, "rgb(6, 16, 12)");
  assert.equal(style.sidebar, "242px");
  assert.equal(style.color, "rgb(234, 244, 239)");
  await page.close();
});

test("the root follows the core's events through the host, and deep paths load the page", { skip }, async () => {
  const { page, requests } = await openPage("/some/stale/path");
  await waitFor("the event stream", () => requests.some((u) => u.startsWith(`${base}/events?token=`)), 60000);
  assert.equal(await page.title(), "Larkspan");
  // The context menu of the browser is suppressed everywhere.
  const prevented = await page.evaluate(() => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true);
  await page.close();
});

test("commands reach the real core through the host", { skip }, async () => {
  const { page } = await openPage();
  const answers = await page.evaluate(async ({ b, t }) => {
    const call = (name, args) =>
      fetch(`${b}/invoke/${name}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${t}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      }).then((r) => r.json());
    return [
      await call("load_selected_project", {}),
      await call("no_such_command", {}),
      // The saves answer the new record's id, as the typed command map says.
      await call("save_crawl_segment", { projectId: "1", name: "Blog", field: "url", operator: "contains", value: "/blog/" }),
      await call("save_crawl_config_profile", { projectId: "1", name: "Quick", configJson: "{}" }),
      await call("save_extraction_schema", { projectId: "1", name: "Price", mode: "css", expression: ".price" }),
    ];
  }, { b: base, t: token });
  assert.deepEqual(answers[0], { ok: true, value: "" });
  assert.deepEqual(answers[1], { ok: false, message: "Command no_such_command not found" });
  for (const saved of answers.slice(2)) {
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.ok(Number.isInteger(saved.value) && saved.value > 0, JSON.stringify(saved));
  }
  await page.close();
});
