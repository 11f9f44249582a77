// The first-run wizard of a new account, end to end: the real core through the test host, the
// web service in test mode against the fake Google, Chromium. With Google set up the person
// creates a project, connects Google (the opener is stubbed; the test follows the consent
// address to the fake and back to the service), picks both properties, crawls a loopback site
// and lands in the workspace with search shown as not set up. With nothing set up and no
// environment variable that opens private addresses, the wizard asks the local-site question
// itself, acts on the crawl's refusal, ends in the workspace with both provider steps shown as
// not set up, and a Site Crawl crawl of the unchanged site compares with its crawl as unchanged.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { bin, buildDir, repo, start, stop, waitFor, freshDir, browserTestSkip, webBinary, openTestBrowser, chainSite, listenOnLoopback } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const fakeGoogleBinary = join(buildDir, "tests", "services", "web", "larkspan_fake_google");
const skip = browserTestSkip({ also: [["the fake Google", existsSync(fakeGoogleBinary)]] });
const PASSWORD = "Onboarding-Password-2026";
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;
const QUESTION = "This site is on your own machine or network. Allow crawling it?";

const running = [];
after(async () => {
  for (const close of running.reverse()) await close();
});

async function call(api, path, { method = "GET", body, token } = {}) {
  const r = await fetch(api + path, {
    method,
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json().catch(() => null) };
}

// The host, the service (against the fake Google when `googleBase` is given) and an account
// whose password is settled; `setUp(token)` may configure providers before the page opens.
async function workspace({ googleBase, setUp, hostEnv = { ALLOW_PRIVATE_OUTBOUND: "true" } }) {
  const host = start(bin.host, { args: ["--ui", bin.uiDist], env: { XDG_DATA_HOME: freshDir(), ...hostEnv } });
  const line = await waitFor("the host's address", () => host.output.stdout.match(/larkspan-host port=(\d+) token=(\S+)/));
  const base = `http://127.0.0.1:${line[1]}`;
  const args = ["--test", "--port", "0", "--allow-origin", base];
  if (googleBase) args.push("--test-google-base", googleBase);
  const service = start(webBinary, { args });
  const api = (await waitFor("the web service", () => service.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  const email = "first@example.com";
  const made = await call(api, "/test/accounts", { method: "POST", body: { email } });
  let session = await call(api, "/auth/login", { method: "POST", body: { email, password: made.body.temporaryPassword } });
  await call(api, "/auth/password", { method: "PUT", token: session.body.token, body: { currentPassword: made.body.temporaryPassword, newPassword: PASSWORD } });
  session = await call(api, "/auth/login", { method: "POST", body: { email, password: PASSWORD } });
  if (setUp) await setUp(api, session.body.token);

  const context = await openTestBrowser(require, { base, hostToken: line[2], serviceBase: api, onboarding: true });
  // The desktop opener is stubbed: the address the page would open in the system browser is kept.
  await context.addInitScript(() => {
    window.__opened = [];
    const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = typeof input === "string" ? input : input.url;
      if (decodeURIComponent(url).includes("/invoke/plugin:opener")) {
        window.__opened.push(JSON.parse(init.body).url);
        return Promise.resolve(new Response(JSON.stringify({ ok: true, value: null }), { headers: { "Content-Type": "application/json" } }));
      }
      return original(input, init);
    };
  });
  const page = await context.newPage();
  await page.goto(base + "/");
  await page.getByLabel("Email address").fill(email);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in" }).click();
  const close = async () => {
    await context.close();
    await stop(service);
    await stop(host);
  };
  running.push(close);
  const invoke = async (name, args) => {
    const answer = await fetch(`${base}/invoke/${name}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${line[2]}`, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    }).then((r) => r.json());
    if (!answer.ok) throw new Error(answer.message);
    return answer.value;
  };
  return { page, api, close, invoke };
}

// Pages whose navigation and footer hold more words than their content: a crawl that did not
// leave them out (other options than Site Crawl's) counts other words and other content.
function boilerplateSite() {
  const nav = `<nav>${Array.from({ length: 40 }, (_, i) => `<a href="/p${i % 3}">menu item ${i}</a>`).join(" ")}</nav>`;
  const footer = `<footer>${"legal notice and company address ".repeat(20)}</footer>`;
  return createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    if (!["/", "/p0", "/p1", "/p2"].includes(path)) {
      res.writeHead(404, { "Content-Type": "text/html" });
      res.end("<title>Not found</title>");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><title>Shop ${path}</title></head><body>${nav}<main><h1>Shop ${path}</h1><p>Fresh flowers for ${path}.</p></main>${footer}</body></html>`);
  });
}

async function createProject(page, siteUrl) {
  await page.getByRole("heading", { name: "Create your project" }).waitFor();
  await page.getByLabel("Project name").fill("Fixture shop");
  await page.getByLabel("Website domain").fill(siteUrl);
  await page.getByRole("button", { name: "Create project" }).click();
  await page.getByRole("heading", { name: "Connect Google data" }).waitFor();
}

async function crawlAndFinish(page) {
  await page.getByRole("heading", { name: "Run the first site crawl" }).waitFor();
  await page.getByRole("button", { name: "Run crawl in background" }).click();
  // The search step is not set up on this installation: the crawl's end completes the setup.
  await page.getByRole("dialog").waitFor({ state: "detached", timeout: 120000 });
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
}

test("a new account goes through the wizard: project, Google, crawl, and lands in the workspace", { skip, timeout: 240000 }, async () => {
  const fake = start(fakeGoogleBinary);
  running.push(() => stop(fake));
  const googleBase = (await waitFor("the fake Google", () => fake.output.stdout.match(/listening on (http:\/\/\S+)/)))[1];
  const site = chainSite({ pages: 4, delayMs: 0 });
  const siteUrl = (await listenOnLoopback(site)).replace(/\/$/, "");
  running.push(async () => site.close());
  await fetch(`${googleBase}/_fake/script`, {
    method: "PUT",
    body: JSON.stringify({
      clientId: "client.apps.test",
      clientSecret: "GOCSPX-test",
      accounts: [{
        email: "owner@shop.test",
        sites: [{ siteUrl: `${siteUrl}/`, permissionLevel: "siteOwner" }],
        accountSummaries: [{ name: "accountSummaries/1", account: "accounts/1", displayName: "Shop account",
          propertySummaries: [{ property: "properties/101", displayName: "Shop GA4" }] }],
      }],
    }),
  });
  const { page } = await workspace({
    googleBase,
    setUp: (api, token) => call(api, "/integrations/google", { method: "PUT", token, body: { clientId: "client.apps.test", clientSecret: "GOCSPX-test" } }),
  });
  await createProject(page, siteUrl);

  await page.getByRole("button", { name: "Connect Google account" }).click();
  const url = await waitFor("the consent address", () => page.evaluate(() => window.__opened[0]));
  assert.ok(url.startsWith(`${googleBase}/o/oauth2/v2/auth?`), url);
  assert.match(url, /code_challenge_method=S256/);
  // The person allows access on the fake's consent page; Google's redirect goes to the service.
  const consent = await (await fetch(url)).text();
  const allow = consent.match(/id="allow-0" href="([^"]+)"/)[1].replaceAll("&amp;", "&");
  const redirect = await fetch(googleBase + allow, { redirect: "manual" });
  const callback = redirect.headers.get("location");
  assert.match(callback, /\/api\/larkspan\/integrations\/google\/callback\?state=/);
  const landed = await fetch(callback);
  assert.equal(landed.status, 200);
  assert.match(await landed.text(), /close this window/);

  // The window's poll redeems the answer with its own session and names the Google account.
  await page.getByText("Google account owner@shop.test connected.").waitFor({ timeout: 60000 });
  await page.getByLabel("gsc property").click();
  await page.getByRole("option", { name: new RegExp(`${siteUrl.replace(/[.:/]/g, "\\$&")}`) }).click();
  await page.getByLabel("ga4 property").click();
  await page.getByRole("option", { name: /Shop GA4/ }).click();
  await page.getByRole("button", { name: "Save & continue" }).click();
  await crawlAndFinish(page);
});

test("without any environment variable a local site goes through the wizard, and Site Crawl compares with its crawl as unchanged", { skip, timeout: 600000 }, async () => {
  const site = boilerplateSite();
  const siteUrl = (await listenOnLoopback(site)).replace(/\/$/, "");
  running.push(async () => site.close());
  // The override is cleared, should the calling environment set it: the answer in the wizard
  // alone lets the crawl through.
  const { page, invoke } = await workspace({ hostEnv: { ALLOW_PRIVATE_OUTBOUND: "" } });
  await createProject(page, siteUrl);
  await page.getByText("Not set up on this installation").first().waitFor();
  const statuses = await page.locator(".onboarding-step small").allTextContents();
  assert.deepEqual(statuses.filter((s) => s === "Not set up on this installation").length, 2, statuses.join(" | "));
  await page.getByRole("button", { name: "Continue" }).click();

  // The crawl step asks the question itself; not yet allowed, the refusal points at it.
  await page.getByRole("heading", { name: "Run the first site crawl" }).waitFor();
  const question = page.getByRole("dialog").getByRole("checkbox", { name: QUESTION });
  assert.equal(await question.isChecked(), false);
  await page.getByRole("button", { name: "Run crawl in background" }).click();
  await page.getByRole("dialog").getByText(/To crawl this site, answer the question above/).waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-onboarding-local-site.png") });
  }
  await question.check();
  await page.getByRole("button", { name: "Run crawl in background" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached", timeout: 120000 });
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
  const projectId = await invoke("load_selected_project", {});
  const first = await invoke("get_crawl_job", { projectId });
  assert.equal(first.state, "completed");

  // Site Crawl keeps the same answer and crawls with the same options.
  await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
  await page.getByRole("heading", { name: "Site Crawl" }).waitFor();
  const startUrl = page.getByLabel("Start URL");
  await waitFor("the project's address", async () => (await startUrl.inputValue()) === siteUrl);
  await page.getByRole("button", { name: "Advanced crawl configuration" }).click();
  assert.equal(await page.getByRole("checkbox", { name: QUESTION }).isChecked(), true);
  await page.getByRole("button", { name: "Start crawl" }).click();
  await waitFor("the second crawl", async () => {
    const job = await invoke("get_crawl_job", { projectId });
    return job && job.jobId !== first.jobId && job.state === "completed" ? job : null;
  }, 120000);
  const comparison = page.locator(".comparison-panel");
  await comparison.getByRole("button", { name: "Comparison crawl" }).click();
  await page.getByRole("listbox", { name: "Comparison crawl" }).getByRole("option").first().click();
  await comparison.getByText(/\d+ Changed/).waitFor({ timeout: 60000 });
  assert.deepEqual(await comparison.locator(".comparison-counts span").allTextContents(), ["0 Added", "0 Removed", "0 Changed"]);
});
