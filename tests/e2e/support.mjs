// Shared helpers of the end-to-end tests: where the build is, fresh data folders, processes
// that are always ended, and reading the application's database.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const buildDir = resolve(process.env.LARKSPAN_BUILD_DIR ?? join(repo, "build", "ci"));
export const bin = {
  app: join(buildDir, "src", "larkspan"),
  probe: join(buildDir, "tests", "e2e", "larkspan_window_probe"),
  snapshot: join(buildDir, "tests", "e2e", "larkspan_x11_snapshot"),
  sqlQuery: join(buildDir, "tests", "e2e", "larkspan_sql_query"),
  shellProbe: join(buildDir, "tests", "e2e", "larkspan_shell_probe"),
  updateProbe: join(buildDir, "tests", "e2e", "larkspan_update_probe"),
  host: join(buildDir, "tests", "host", "larkspan_test_host"),
  scriptedRenderer: join(buildDir, "tests", "e2e", "larkspan_scripted_renderer"),
  uiDist: join(buildDir, "ui-dist"),
};
export const TITLE = "Larkspan - AI Powered SEO Automation";
export const CHROMIUM = "/usr/bin/chromium";
export const webBinary = process.env.LARKSPAN_WEB_BINARY ?? join(buildDir, "services", "web", "larkspan-web");

// Why a browser test cannot run here, or false: it needs the headless host, the built interface
// and Debian's Chromium, the web service unless `web` is false, and each further [what, present].
export function browserTestSkip({ web = true, also = [] } = {}) {
  const needs = [
    ["the headless host", existsSync(bin.host)],
    ["the built interface", existsSync(join(bin.uiDist, "index.html"))],
    ...(web ? [["the web service", existsSync(webBinary)]] : []),
    ...also,
  ];
  if (existsSync(CHROMIUM) && needs.every(([, present]) => present)) return false;
  return `needs ${needs.map(([what]) => what).join(", ")} and ${CHROMIUM}`;
}

// A folder of its own under the system's temporary folder, removed when the test file's process
// ends (after the programs it started are killed, below).
const made = new Set();
export function freshDir(prefix = "larkspan-e2e-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  made.add(dir);
  return dir;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const started = new Set();
process.on("exit", () => {
  for (const child of started) if (child.exitCode === null) child.kill("SIGKILL");
  for (const dir of made) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 2 });
    } catch {
      // A browser that is still closing may be writing into its profile: the folder stays.
    }
  }
});

// Starts a program; `done` resolves with {code, signal, stdout, stderr} when it ends.
export function start(file, { env = {}, args = [] } = {}) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  started.add(child);
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (out.stdout += d));
  child.stderr.on("data", (d) => (out.stderr += d));
  child.done = new Promise((resolveDone) =>
    child.on("exit", (code, signal) => {
      started.delete(child);
      resolveDone({ code, signal, ...out });
    }),
  );
  child.output = out;
  return child;
}

// Starts the renderer service on a free loopback port; answers { child, origin }. The core is
// pointed at it with LARKSPAN_RENDERER, so files running side by side never share one.
export async function startRenderer() {
  const child = start(join(repo, "services", "renderer", "start"), { env: { RENDERER_PORT: "0" } });
  const line = await waitFor("the renderer service's address", () => child.output.stdout.match(/renderer listening on (http:\/\/127\.0\.0\.1:\d+)/), 60000, 200);
  return { child, origin: line[1] };
}

export async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  return child.done;
}

export async function waitFor(what, probe, timeoutMs = 60000, everyMs = 200) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// One query on a database file: the first column of each row, as text.
export function sql(file, query) {
  if (!existsSync(file)) return null;
  const out = execFileSync(bin.sqlQuery, [file, query], { stdio: ["ignore", "pipe", "pipe"] }).toString();
  return out.split("\n").filter((line, i, all) => i < all.length - 1).map((line) => line.replace(/\\n/g, "\n"));
}

export function windows() {
  try {
    return execFileSync(bin.snapshot, [], { stdio: ["ignore", "pipe", "ignore"] })
      .toString()
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

export function hasDisplay() {
  return Boolean(process.env.DISPLAY) && existsSync(bin.snapshot);
}

// The signed-in interface in Debian's Chromium against the headless host and a fresh web
// service: starts both, signs in with the service's first account, replaces its temporary
// password, creates the project `projectName` and selects it. `beforeLoad`, when given, runs in
// the page before any of its scripts (as an init script). `close()` stops everything.
// Debian's Chromium, headless, whose pages reach the core through the test host at `base` and
// the web service at `serviceBase`.
// Unless `onboarding` is true, the page starts past the first-run wizard, as the workspace of a
// person who finished it earlier (the wizard's own test walks through it).
export async function openTestBrowser(requireFrom, { base, hostToken, serviceBase, viewport = { width: 1360, height: 900 }, onboarding = false }) {
  const { chromium } = requireFrom("playwright-core");
  const context = await chromium.launchPersistentContext(freshDir("larkspan-chromium-"), {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
  });
  await context.addInitScript(({ b, t, s, o }) => {
    window.__LARKSPAN_TEST_HOST__ = { base: b, token: t };
    window.__LARKSPAN_SERVICE_BASE__ = s;
    if (!o) window.__LARKSPAN_ONBOARDING_DONE__ = true;
  }, { b: base, t: hostToken, s: serviceBase, o: onboarding });
  // Every wait of a page gets the suite's bound of a minute (Playwright's own is 30 s): files run
  // side by side on a machine that may have two cores, and the bound only ends a broken test.
  context.setDefaultTimeout(60000);
  return context;
}

export async function startSignedInWorkspace({ requireFrom, hostEnv = {}, projectName = "Fixture", projectUrl = "https://fixture.example", beforeLoad = null, serviceArgs = [] }) {
  const host = start(bin.host, { args: ["--ui", bin.uiDist], env: { XDG_DATA_HOME: freshDir(), ...hostEnv } });
  const line = await waitFor("the host's address", () => host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/));
  const base = `http://127.0.0.1:${line[1]}`;
  const hostToken = line[2];
  const service = start(webBinary, {
    args: ["--data-dir", freshDir("larkspan-web-"), "--port", "0", "--allow-origin", base, "--first-account", "owner@larkspan.localhost", ...serviceArgs],
  });
  const listening = await waitFor("the web service", () => service.output.stdout.match(/listening on (http:\/\/\S+)/));
  const account = {
    email: service.output.stdout.match(/E-mail:\s+(\S+)/)[1],
    password: service.output.stdout.match(/Temporary password:\s+(\S+)/)[1],
  };
  const context = await openTestBrowser(requireFrom, { base, hostToken, serviceBase: listening[1] });
  if (beforeLoad) await context.addInitScript(beforeLoad);
  const page = await context.newPage();
  await page.goto(base + "/");
  await page.getByLabel("Email address").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByLabel("Current password").fill(account.password);
  await page.getByLabel("New password", { exact: true }).fill("Stronger-Password-2026");
  await page.getByLabel("Confirm new password").fill("Stronger-Password-2026");
  await page.getByRole("button", { name: "Secure account" }).click();
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
  await page.locator(".nav").getByRole("button", { name: "Projects" }).click();
  await page.getByRole("button", { name: "Add project" }).click();
  await page.getByPlaceholder("My website").fill(projectName);
  await page.getByPlaceholder("https://example.com").fill(projectUrl);
  await page.getByRole("button", { name: "Create project" }).click();
  await page.getByRole("heading", { name: projectName, exact: true }).waitFor();
  // The selection remounts the view under the project once the core and the account settings
  // have it: wait for the new content, or the next click may land on the view being replaced.
  await page.locator(".content-area").evaluate((e) => (e.dataset.beforeSelection = "true"));
  const control = page.getByLabel("Current project");
  if ((await control.evaluate((e) => e.tagName)) === "SELECT") await control.selectOption({ label: projectName });
  else {
    await control.click();
    await page.getByRole("option", { name: new RegExp(projectName) }).click();
  }
  await page.locator(".content-area:not([data-before-selection])").waitFor();
  return {
    base,
    hostToken,
    serviceBase: listening[1],
    email: account.email,
    page,
    context,
    // A web-service request as the signed-in page sends it: {status, json}.
    async api(method, path, body) {
      const token = await page.evaluate(() => localStorage.getItem("quillfen-token"));
      const answer = await fetch(`${listening[1]}${path}`, {
        method,
        headers: { Authorization: `Bearer ${token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      const text = await answer.text();
      return { status: answer.status, json: text ? JSON.parse(text) : null };
    },
    // A core command through the host, as the page would call it; a refusal throws its message.
    async invoke(name, args) {
      const answer = await fetch(`${base}/invoke/${name}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${hostToken}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      }).then((r) => r.json());
      if (!answer.ok) throw new Error(answer.message);
      return answer.value;
    },
    async close() {
      await context.close();
      await stop(service);
      await stop(host);
    },
  };
}

// The loopback fakes of the outside providers (tests/fixtures/providers/fake_providers.py):
// answers { child, base (its HTTP address), ports: {http, smtp} }.
export async function startProviderFakes() {
  const child = start("python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = JSON.parse(await waitFor("the provider fakes", () => child.output.stdout.match(/^\{.*\}$/m)?.[0]));
  return { child, base: `http://127.0.0.1:${ports.http}`, ports };
}

export const LOCAL_SITE_QUESTION = "This site is on your own machine or network. Allow crawling it?";

// Answers Site Crawl's question for the project's site on this machine, as a person allows it:
// the start URL shows the project's address `siteUrl`, the permission is kept for the project.
export async function allowLocalSite(page, siteUrl) {
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await page.getByRole("heading", { name: "Site Crawl" }).waitFor();
  const startUrl = page.getByLabel("Start URL");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === siteUrl.replace(/\/$/, ""));
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  await page.getByRole("checkbox", { name: LOCAL_SITE_QUESTION }).check();
}

// A loopback site of `pages` pages in a chain: every page links to the next three and to /old,
// which redirects twice (301 to /moved, 302 to /p1); each answer waits `delayMs`. `withH1(n)`
// says whether page n has its H1.
export function chainSite({ pages, delayMs, withH1 = () => true }) {
  return createServer((req, res) => {
    const path = req.url ?? "/";
    setTimeout(() => {
      if (path === "/old") {
        res.writeHead(301, { Location: "/moved" });
        res.end();
        return;
      }
      if (path === "/moved") {
        res.writeHead(302, { Location: "/p1" });
        res.end();
        return;
      }
      const n = path === "/" ? 0 : Number(path.slice(2)) || 0;
      const links = [1, 2, 3].map((d) => n + d).filter((i) => i <= pages).map((i) => `<a href="/p${i}">p${i}</a>`);
      const h1 = withH1(n) ? `<h1>Page ${n}</h1>` : "";
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html><head><title>Page ${n}</title></head><body>${h1}${links.join(" ")} <a href="/old">old</a></body></html>`);
    }, delayMs);
  });
}

// Starts `server` on a free loopback port; answers its base address.
export async function listenOnLoopback(server) {
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return `http://127.0.0.1:${server.address().port}/`;
}

// A loopback site and a signed-in workspace whose crawls may reach it, for a file whose tests
// crawl that one site; closeSiteWorkspace ends both.
export async function openSiteWorkspace(site, requireFrom) {
  const siteUrl = await listenOnLoopback(site);
  const workspace = await startSignedInWorkspace({ requireFrom, hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" } });
  return { site, siteUrl, workspace, page: workspace.page };
}

export async function closeSiteWorkspace({ workspace, site }) {
  await workspace?.close();
  site?.close();
}

// Starts a crawl of `siteUrl` from Site Crawl. The project's address arrives with the account
// settings; the start URL is typed over it once it is there.
// `projectAddress` is the address the project was made with (the start URL shown at first).
export async function startCrawlFromView(page, siteUrl, { projectAddress = "https://fixture.example" } = {}) {
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await page.getByRole("heading", { name: "Site Crawl" }).waitFor();
  const startUrl = page.getByLabel("Start URL");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === projectAddress);
  await startUrl.fill(siteUrl);
  await page.getByRole("button", { name: "Start crawl" }).click();
}

// The same, waiting until the stored crawl is in the history.
export async function crawlFromView(page, siteUrl, options) {
  await startCrawlFromView(page, siteUrl, options);
  await page.getByRole("button", { name: "Crawl history" }).waitFor({ timeout: 120000 });
}
