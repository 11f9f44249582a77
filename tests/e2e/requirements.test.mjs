// Requirements and Agent Readiness in Debian's Chromium, with the real core behind the headless
// host and the real web service, on a crawled loopback site whose robots.txt shuts GPTBot out and
// which publishes llms.txt but no pricing.md. The site also has a page without a heading, a
// redirect and a missing page linked from the home page: only the page is judged for its heading.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, waitFor, browserTestSkip, crawlFromView, listenOnLoopback, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

let site;
let siteUrl;
let workspace;
let page;
let projectId;

const core = (name, args) => workspace.invoke(name, args);

function fixtureSite() {
  const pages = {
    "/": [
      `<title>Fixture home</title><meta name="description" content="The fixture's front page.">`,
      `<h1>Home</h1><a href="/about">About</a> <a href="/untitled">Untitled</a> <a href="/plain">Plain</a> <a href="/old">Old</a> <a href="/gone">Gone</a>`,
    ],
    "/plain": ["<title>A plain page of the fixture site</title>", `<p>No heading here.</p><a href="/">Home</a>`],
    "/about": ["<title>About the fixture</title>", `<h1>About</h1><a href="/">Home</a>`],
    "/untitled": ["", `<h1>No title here</h1><a href="/">Home</a>`],
  };
  return createServer((req, res) => {
    const path = req.url ?? "/";
    if (path === "/robots.txt") {
      res.writeHead(200, { "Content-Type": "text/plain" });
      res.end("User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n");
    } else if (path === "/llms.txt") {
      res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("# Fixture\n\n> The fixture site, described for AI agents.\n\n- [Home](/)\n");
    } else if (path === "/old") {
      res.writeHead(301, { Location: "/about", "Content-Type": "text/html" });
      res.end("<html><body>Moved</body></html>");
    } else if (path === "/gone") {
      res.writeHead(404, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!doctype html><html><body><p>Not found</p></body></html>");
    } else if (pages[path]) {
      const [head, body] = pages[path];
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html lang="en"><head>${head}</head><body>${body}</body></html>`);
    } else {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("Not found");
    }
  });
}

const shot = async (name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name), fullPage: true });
};

// The newest crawl's issue groups of one class.
async function groupsOf(issueClass) {
  const [newest] = await core("list_crawls", { projectId });
  return (newest?.issueGroups ?? []).filter((g) => g.issueClass === issueClass);
}

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" },
    projectName: "Fixture",
    projectUrl: siteUrl,
  });
  ({ page } = workspace);
  projectId = await core("load_selected_project", {});
  // The project's own address is the start URL.
  await crawlFromView(page, siteUrl, { projectAddress: siteUrl.replace(/\/$/, "") });
});

after(async () => {
  await workspace?.close();
  site?.close();
});

test("Requirements shows the crawler robots.txt shuts out and sends it with the requirements as findings", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Requirements" }).click();
  const panel = page.getByRole("region", { name: "Indexer access" });
  await panel.waitFor({ timeout: 60000 });
  assert.equal(await panel.locator("code").textContent(), `${siteUrl}robots.txt · HTTP 200`);
  assert.deepEqual(await panel.locator("li.blocked").allTextContents(), ["GPTBot"]);
  assert.ok((await panel.locator("li.allowed").allTextContents()).includes("Googlebot"));
  await page.locator(".requirements-summary").getByText("blocked search/AI bots").waitFor();
  assert.match(await page.locator(".requirements-summary").textContent(), /1blocked search\/AI bots$/);

  // Each requirement the core found failing is listed with its count.
  const summary = await core("load_requirements_summary", { projectId });
  const failed = summary.results.filter((r) => r.urls.length > 0);
  assert.ok(failed.some((r) => r.name === "Descriptive title" && r.urls.includes(`${siteUrl}untitled`)));
  for (const r of failed) {
    await page.getByRole("article", { name: r.name }).getByRole("button", { name: `${r.urls.length} affected` }).waitFor();
  }
  // Only pages are judged for their heading and title: the redirect and the missing page fail
  // the response requirement instead.
  const byName = Object.fromEntries(summary.results.map((r) => [r.name, r.urls]));
  assert.deepEqual(byName["Primary heading"], [`${siteUrl}plain`]);
  for (const name of ["Descriptive title", "Search snippet", "Canonical consistency", "Primary heading"]) {
    assert.ok(!byName[name].includes(`${siteUrl}old`) && !byName[name].includes(`${siteUrl}gone`), `${name}: ${byName[name]}`);
  }
  assert.ok(byName["Successful indexable response"].includes(`${siteUrl}old`));
  assert.ok(byName["Successful indexable response"].includes(`${siteUrl}gone`));
  await page.getByRole("article", { name: "Primary heading" }).getByRole("button", { name: "1 affected" }).waitFor();

  const title = page.getByRole("article", { name: "Descriptive title" });
  await title.getByRole("button", { name: /affected$/ }).click();
  await title.getByRole("button", { name: `${siteUrl}untitled` }).waitFor();

  const access = await waitFor("the crawler-access finding", async () =>
    (await groupsOf("Requirements")).find((g) => g.title === "Search and AI crawler access"),
  );
  assert.equal(access.detail, "Allow required crawlers in robots.txt: GPTBot.");
  assert.deepEqual(access.urls, [`${siteUrl}robots.txt`]);
  const titles = (await groupsOf("Requirements")).find((g) => g.title === "Descriptive title");
  assert.ok(titles.urls.includes(`${siteUrl}untitled`));
  await shot("ui-requirements.png");
});

test("Agent Readiness finds llms.txt, misses pricing.md and offers drafts of the crawled pages", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Agent Readiness" }).click();
  const preview = page.getByLabel("Preview");
  await waitFor("the draft from the crawl", async () => (await preview.textContent()).includes(`- [Fixture home](${siteUrl}): The fixture's front page.`), 60000);
  const auditButton = page.getByRole("button", { name: "Audit live files" });
  await auditButton.click();
  await page.getByRole("button", { name: "Working…" }).waitFor({ state: "detached", timeout: 60000 });

  const checks = page.locator(".agent-check");
  assert.deepEqual(
    await checks.evaluateAll((buttons) => buttons.map((b) => [b.classList.contains("passed"), b.textContent])),
    [
      [true, "/llms.txtHTTP 200"],
      [false, "/llms-full.txtHTTP 404"],
      [false, "/pricing.mdHTTP 404"],
      [false, "/okf/README.mdHTTP 404"],
    ],
  );
  await page.getByText("1/4 resources detected").waitFor();
  const groups = await waitFor("the agent-readiness findings", async () => {
    const found = await groupsOf("Agent Readiness");
    return found.length > 0 ? found : null;
  });
  const titles = groups.map((g) => g.title);
  assert.ok(titles.includes("Production agent-readable file is missing: /pricing.md"));
  assert.ok(!titles.some((t) => t.endsWith(": /llms.txt")));
  assert.deepEqual(groups.find((g) => g.title.endsWith("/pricing.md")).urls, [`${siteUrl}pricing.md`]);

  // The live file as the site sent it.
  await checks.first().click();
  await page.getByRole("heading", { name: "Preview · /llms.txt · live" }).waitFor();
  assert.match(await preview.textContent(), /^# Fixture\n/);
  await page.getByRole("button", { name: "llms.txt", exact: true }).click();
  await shot("ui-agent-readiness.png");

  // The audit stays with the project across a reload.
  await page.reload();
  await page.locator(".nav").getByRole("button", { name: "Agent Readiness" }).click();
  await page.getByText("1/4 resources detected").waitFor({ timeout: 60000 });
});
