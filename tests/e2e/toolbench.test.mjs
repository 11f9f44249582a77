// Toolbench and Expired Domains in Debian's Chromium with the real core behind the headless host,
// the real web service and the real renderer service (started here on a free port, which the
// core is pointed at through LARKSPAN_RENDERER). A loopback site of twenty pages is crawled once;
// then the list audit, a saved extraction schema, the visual picker and the crawl graph run on it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, crawlFromView, listenOnLoopback, start, startSignedInWorkspace, stop, waitFor } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip({ also: [["the renderer service's packages", existsSync(join(repo, "services", "renderer", "node_modules"))]] });
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;
const PAGES = 20;

let site;
let siteUrl;
let renderer;
let workspace;
let page;

// "/" links to the nineteen others; each page links home and to the next, so the graph has edges
// both ways. Every page carries the fields the audit reads and a price for the extraction.
function fixtureSite() {
  return createServer((req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    // Linked from nowhere: only the list audit asks for it.
    if (path === "/old") {
      res.writeHead(301, { Location: "/p3" });
      res.end();
      return;
    }
    const n = path === "/" ? 0 : Number(path.slice(2));
    if (!(n >= 0 && n < PAGES) || (n > 0 && path !== `/p${n}`)) {
      res.writeHead(404, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>Missing</title>");
      return;
    }
    const here = n === 0 ? "/" : `/p${n}`;
    const links = n === 0 ? Array.from({ length: PAGES - 1 }, (_, i) => `/p${i + 1}`) : ["/", `/p${(n % (PAGES - 1)) + 1}`];
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><title>Page ${n}</title>
<meta name="description" content="Description ${n}"><link rel="canonical" href="${here}">
<script>document.title = "changed by script";</script></head>
<body><main><h1>Page ${n}</h1><section class="offer"><p>Intro</p><p class="price">Price ${n} EUR</p></section>
<nav>${links.map((l) => `<a href="${l}">${l}</a>`).join(" ")}</nav></main></body></html>`);
  });
}

const freePort = async () => {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
};

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  renderer = start(join(repo, "services", "renderer", "start"), { env: { RENDERER_PORT: String(await freePort()) } });
  const listening = await waitFor("the renderer service", () => renderer.output.stdout.match(/renderer listening on (http:\/\/127\.0\.0\.1:\d+)/), 60000);
  const rendererOrigin = listening[1];
  await waitFor("the renderer's health", () => fetch(`${rendererOrigin}/health`).then((r) => r.ok).catch(() => false), 60000, 500);
  workspace = await startSignedInWorkspace({
    requireFrom: require,
    hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true", LARKSPAN_RENDERER: rendererOrigin },
  });
  ({ page } = workspace);
  await crawlFromView(page, siteUrl);
  // The Toolbench is reached through links inside views; the stored active view opens it.
  await page.evaluate(() => window.localStorage.setItem("quillfen-active-view", "Toolbench"));
  await page.reload();
  await page.getByRole("heading", { name: "SEO Toolbench" }).waitFor();
});

after(async () => {
  await workspace?.close();
  site?.close();
  if (renderer) await stop(renderer);
});

const urlOf = (n) => (n === 0 ? siteUrl : `${siteUrl}p${n}`);
const tab = (name) => page.getByRole("tab", { name, exact: true }).click();
const urlsField = () => page.getByLabel("URLs, one per line");
const resultCells = () =>
  page.locator(".toolbench-table tbody tr").evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent)));
const choose = async (label, option) => {
  await page.getByLabel(label).click();
  await page.getByRole("option", { name: option, exact: true }).click();
};
const inspectAll = async (count) => {
  await page.getByRole("button", { name: "Inspect URLs" }).click();
  await waitFor(`${count} results`, async () => (await page.locator(".toolbench-table tbody tr").count()) === count && (await page.getByRole("button", { name: "Inspect URLs" }).isEnabled()), 120000, 250);
  return resultCells();
};
const shoot = async (name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name), fullPage: true });
};

test("a list of 20 fixture URLs is audited one by one with status, title, canonical and redirect hops", { skip, timeout: 600000 }, async () => {
  await tab("List Mode");
  await urlsField().fill([...Array.from({ length: PAGES }, (_, n) => urlOf(n)), `${siteUrl}old`].join("\n"));
  const rows = await inspectAll(PAGES + 1);
  assert.deepEqual(
    rows.slice(0, PAGES),
    Array.from({ length: PAGES }, (_, n) => [urlOf(n), "200", urlOf(n), `Page ${n}`, n === 0 ? "/" : `/p${n}`, "No redirect"]),
  );
  // Titles come from the source, not the script's rendering ("changed by script").
  assert.deepEqual(rows[PAGES], [`${siteUrl}old`, "200", urlOf(3), "Page 3", "/p3", `1 hop: ${siteUrl}old (301) → ${urlOf(3)}`]);
  await shoot("ui-toolbench.png");
});

test("an extraction schema is saved, used and deleted", { skip, timeout: 600000 }, async () => {
  const projectId = await workspace.invoke("load_selected_project", {});
  const listed = () =>
    page.evaluate(async ({ base, id }) => {
      const r = await fetch(`${base}/extraction-schemas?projectId=${id}`, { headers: { Authorization: `Bearer ${localStorage.getItem("quillfen-token")}` } });
      return (await r.json()).map((s) => [s.name, s.mode, s.expression]);
    }, { base: workspace.serviceBase, id: projectId });

  await tab("Extraction");
  await urlsField().fill(`${urlOf(1)}\n${urlOf(2)}`);
  await choose("Extraction type", "XPath expression");
  const expression = page.getByLabel("XPath expression");
  await expression.fill("//[");
  assert.notEqual(await page.locator(".toolbench-validation").textContent(), "");
  assert.equal(await page.getByRole("button", { name: "Inspect URLs" }).isDisabled(), true);
  await expression.fill('//p[@class="price"]');
  await page.getByLabel("Schema name").fill("Price");
  await page.getByRole("button", { name: "Save schema" }).click();
  await waitFor("the stored schema", async () => (await listed()).length === 1);
  assert.deepEqual(await listed(), [["Price", "xpath", '//p[@class="price"]']]);

  // Another expression, then the saved one chosen back.
  await choose("Extraction type", "CSS selector");
  await page.getByLabel("CSS selector").fill("h1");
  await choose("Saved extraction schema", "Price · XPATH");
  assert.equal(await page.getByLabel("XPath expression").inputValue(), '//p[@class="price"]');
  const rows = await inspectAll(2);
  assert.deepEqual(rows.map((r) => r[5]), ["Price 1 EUR", "Price 2 EUR"]);

  await page.getByRole("button", { name: "Delete extraction schema" }).click();
  await waitFor("the schema's removal", async () => (await listed()).length === 0);
  // The service has removed it; the form clears once the page has read that answer.
  await waitFor("the cleared schema name", async () => (await page.getByLabel("Schema name").inputValue()) === "");
});

test("the visual picker gives a selector that extracts the clicked element's text", { skip, timeout: 600000 }, async () => {
  await tab("Extraction");
  await urlsField().fill(`${urlOf(4)}\n${urlOf(5)}`);
  await page.getByRole("button", { name: "Open visual CSS picker" }).click();
  await page.getByRole("img", { name: "Rendered page screenshot" }).waitFor({ timeout: 120000 });
  const frame = page.frameLocator('iframe[title="Visual CSS selector picker"]');
  // The rendered copy ran the page's script (its title changed) but keeps none of it.
  assert.equal(await frame.locator("script").count(), 0);
  await frame.locator("p.price").hover();
  await waitFor("the hover outline", async () => (await frame.locator(".__quillfen_picker_hover").count()) === 1);
  await frame.locator("p.price").click();
  const selector = await page.getByLabel("CSS selector").inputValue();
  assert.match(selector, /p\.price/);
  await shoot("ui-toolbench-picker.png");
  const rows = await inspectAll(2);
  assert.deepEqual(rows.map((r) => r[5]), ["Price 4 EUR", "Price 5 EUR"]);
});

test("the crawl graph shows the fixture crawl's nodes and exports GraphML that parses", { skip, timeout: 600000 }, async () => {
  await tab("Crawl Graph");
  await page.getByText(`${PAGES} of ${PAGES} visible nodes`).waitFor();
  assert.equal(await page.locator(".graph-node").count(), PAGES);
  await page.getByRole("button", { name: "Node 1: Page 0" }).click();
  await page.getByText(`Status 200 · depth 0 · `).waitFor();

  await choose("Graph layout", "Force-directed layout");
  await waitFor("the force layout", async () => (await page.locator(".graph-node").count()) === PAGES, 60000);
  await shoot("ui-toolbench-graph.png");

  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export full GraphML" }).click()]);
  assert.equal(download.suggestedFilename(), "crawl-graph.graphml");
  const xml = readFileSync(await download.path(), "utf8");
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    return {
      error: doc.querySelector("parsererror")?.textContent ?? "",
      nodes: doc.getElementsByTagName("node").length,
      edges: doc.getElementsByTagName("edge").length,
    };
  }, xml);
  assert.equal(parsed.error, "");
  assert.equal(parsed.nodes, PAGES);
  assert.ok(parsed.edges >= 2 * (PAGES - 1), `edges ${parsed.edges}`);
});

test("Expired Domains ranks an imported export and says the public list is not set up", { skip, timeout: 120000 }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Expired Domains" }).click();
  await page.getByRole("heading", { name: "Expired Domains" }).waitFor();
  // The automatic sync finds no configured list source.
  await page.getByText("The public expired-domain list is not set up.", { exact: false }).waitFor();
  await page.getByRole("button", { name: "Import export" }).click();
  await page.getByLabel("Marketplace export").fill(
    [
      "Domain\tBL\tDP\tABY\tACR\tStatus\tQuality_Links\tTopic_Changes\tHistory_Clean\tReferring_Domains",
      "broadbandfiber.com\t1.2K\t40\t2009\t50\tavailable\t0\t0\ttrue\tmit.edu|ietf.org",
      "wirelesslab.net\t300\t18\t2014\t20\tavailable\t0\t0\tfalse\t",
      "casinowifi.org\t5K\t90\t2005\t120\tavailable\t0\t0\ttrue\t",
      "bluemarble.io\t80\t12\t2019\t5\tpending\t0\t0\tfalse\t",
    ].join("\n"),
  );
  await page.getByRole("button", { name: "Analyze domains" }).click();
  await page.getByText("4 of 4 candidates after table filters").waitFor();
  const decisions = await page.locator(".expired-decision").allTextContents();
  assert.deepEqual(decisions.slice().sort(), ["Buy candidate", "Hard reject", "Reject", "Review"]);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("expired-candidates")).map((c) => c.domain));
  assert.deepEqual(stored, ["broadbandfiber.com", "wirelesslab.net", "casinowifi.org", "bluemarble.io"]);
  await shoot("ui-expired-domains.png");
});
