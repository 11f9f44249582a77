// Keyword Research and Cluster Lab in Debian's Chromium with the real core behind the headless
// host and the real web service in test mode, its search-results provider set up against the
// loopback fake of that API: a research query inspects the fixture site's pages as its results
// and shows their competitor gap; three keywords whose results share URLs form one cluster.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { repo, browserTestSkip, listenOnLoopback, start, stop, waitFor, startSignedInWorkspace } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const SHOTS = process.env.LARKSPAN_SCREENSHOTS;

// Three result pages; "filtration" and "sediment" are on every one of them, "aeration" on one.
const PAGES = {
  "/pumps": ["Solar pumps shop", "<h2>Filtration basics</h2>\n<h2>Sizing</h2>\n<p>filtration sediment aeration</p>"],
  "/guide": ["Pond guide", '<h2>Filtration</h2>\n<script type="application/ld+json">{}</script>\n<p>filtration sediment</p>'],
  "/tips": ["Pond tips", "<h3>Sediment</h3>\n<p>filtration sediment</p>"],
};

function fixtureSite() {
  return createServer((req, res) => {
    const entry = PAGES[(req.url ?? "/").split("?")[0]];
    res.writeHead(entry ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
    if (!entry) return res.end("<!doctype html><title>Not found</title>");
    res.end(`<!doctype html><html><head><title>${entry[0]}</title></head><body>\n<h1>${entry[0]}</h1>\n${entry[1]}\n<a href="/">home</a></body></html>`);
  });
}

let site;
let siteUrl;
let fake;
let fakeUrl;
let workspace;
let page;

const organic = (links) => ({ body: { search_information: { total_results: links.length }, organic_results: links.map((link, i) => ({ position: i + 1, title: `Result ${i + 1}`, link, snippet: "" })) } });

before(async () => {
  if (skip) return;
  site = fixtureSite();
  siteUrl = await listenOnLoopback(site);
  fake = start("/usr/bin/python3", { args: [join(repo, "tests", "fixtures", "providers", "fake_providers.py"), "0", "0"] });
  const ports = await waitFor("the fake providers", () => fake.output.stdout.match(/"http": (\d+)/));
  fakeUrl = `http://127.0.0.1:${ports[1]}`;
  workspace = await startSignedInWorkspace({ requireFrom: require, hostEnv: { ALLOW_PRIVATE_OUTBOUND: "true" }, serviceArgs: ["--test"] });
  ({ page } = workspace);
  const own = ["/pumps", "/guide", "/tips"].map((p) => `${siteUrl.replace(/\/$/, "")}${p}`);
  const r = (ids) => ids.map((i) => `https://r${i}.example/`);
  const script = {
    search: [organic(own), organic(r([1, 2, 3, 4, 5])), organic(r([1, 2, 3, 6, 7])), organic(r([3, 4, 5, 8]))],
  };
  await fetch(`${fakeUrl}/_script`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(script) });
  // The account's search-results provider, set up as a person would in Settings → Integrations.
  const status = await page.evaluate(
    async ({ service, endpoint }) => {
      const answer = await fetch(`${service}/integrations/search`, {
        method: "PUT",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${window.localStorage.getItem("quillfen-token")}` },
        body: JSON.stringify({ endpoint, apiKey: "fake-search-key" }),
      });
      return answer.status;
    },
    { service: workspace.serviceBase, endpoint: `${fakeUrl}/search.json` },
  );
  assert.equal(status, 200);
});

after(async () => {
  await workspace?.close();
  if (fake) await stop(fake);
  site?.close();
});

test("a research query inspects the provider's result pages and shows their competitor gap", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "SEO Opportunities" }).click();
  await page.getByRole("heading", { name: "Keyword Research" }).waitFor({ timeout: 60000 });
  await page.getByLabel("Keyword", { exact: true }).fill("pond filtration");
  await page.getByRole("button", { name: "Analyze SERP" }).click();
  const gap = page.locator(".research-gap");
  await gap.getByText(/3 organic results · 3 pages inspected · 1 SERP request$/).waitFor({ timeout: 60000 });
  assert.equal(await gap.locator("tbody tr").count(), 3);
  const figure = async (caption) => (await gap.locator(".research-figures div").filter({ hasText: caption }).locator("strong").textContent()).trim();
  assert.equal(await figure("schema coverage"), "1/3");
  assert.equal(await figure("missing topics"), "2");
  assert.equal(await figure("dominant type"), "Editorial");
  await page.getByText("1/10 saved").waitFor();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "ui-seo-opportunities.png"), fullPage: true });
  }
});

test("Cluster Lab groups three keywords whose results share URLs", { skip }, async () => {
  await page.locator(".nav").getByRole("button", { name: "Cluster Lab" }).click();
  await page.getByRole("heading", { name: "SERP-overlap Cluster Lab" }).waitFor();
  await page.getByLabel("Keywords, one per line").fill("pond pump\nsolar pond pump, pond pump;best pond filter");
  await page.getByRole("button", { name: "Analyze live SERPs" }).click();
  const card = page.locator(".cluster-card");
  await card.getByText("3 keywords").waitFor({ timeout: 60000 });
  assert.equal(await card.count(), 1);
  assert.equal((await card.locator("h2").textContent()).trim(), "pond pump");
  await card.getByText("Commercial").waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "ui-cluster-lab.png"), fullPage: true });
});
