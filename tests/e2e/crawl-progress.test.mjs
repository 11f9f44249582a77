// The live figures of a running crawl in Debian's Chromium, the real core behind the headless
// host: a slow loopback site whose pages all link to each other (so nearly every link is one
// seen before), crawled from the Site Crawl view. At every poll the bar's percentage stays near
// the share of the crawl really done, the counters and tab counts move while it runs, and the
// clock and the rate stand still while it is paused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { join } from "node:path";
import { repo, waitFor, browserTestSkip, sleep, openSiteWorkspace, closeSiteWorkspace, startCrawlFromView } from "./support.mjs";

const require = createRequire(join(repo, "ui", "package.json"));
const skip = browserTestSkip();
const PAGES = 48;

// The home page links every page; each page links home, the first page and five others, and
// one redirect address. Every answer waits, so the crawl lasts seconds.
function meshSite(delayMs) {
  return createServer((req, res) => {
    const path = req.url ?? "/";
    setTimeout(() => {
      if (path === "/moved") {
        res.writeHead(301, { Location: "/p1" });
        res.end();
        return;
      }
      const n = path === "/" ? 0 : Number(path.slice(2));
      if (!Number.isInteger(n) || n < 0 || n > PAGES) {
        res.writeHead(404, { "Content-Type": "text/html" });
        res.end("<title>Not found</title>");
        return;
      }
      const targets = n === 0 ? Array.from({ length: PAGES }, (_, i) => i + 1) : [0, 1, ...[1, 2, 3, 4, 5].map((d) => ((n + d * 7) % PAGES) + 1)];
      const links = targets.map((i) => `<a href="/${i === 0 ? "" : `p${i}`}">page ${i}</a>`).join(" ");
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><html lang="en"><head><title>Page ${n}</title></head><body><h1>Page ${n}</h1>${links} <a href="/moved">moved</a></body></html>`);
    }, delayMs);
  });
}

let site;
let siteUrl;
let workspace;
let page;

before(async () => {
  if (skip) return;
  ({ site, siteUrl, workspace, page } = await openSiteWorkspace(meshSite(700), require));
});

after(() => closeSiteWorkspace({ workspace, site }));

// What the view shows at one moment; null once the progress panel is gone.
async function sample() {
  return page.evaluate(() => {
    const status = document.querySelector(".crawl-progress[role=status]");
    if (!status) return null;
    const line = [...status.children].map((c) => c.textContent ?? "").find((t) => / complete · /.test(t)) ?? "";
    const m = line.match(/^(\d+) complete · (\d+) queued · (\d+)%$/);
    const facts = [...status.querySelectorAll(".crawl-progress-facts span")].map((s) => s.textContent ?? "");
    const counter = (label) => {
      const cell = [...document.querySelectorAll(".crawl-stats div")].find((d) => d.querySelector("span")?.textContent === label);
      return Number(cell?.querySelector("strong")?.textContent ?? "NaN");
    };
    const internal = [...document.querySelectorAll("[role=tab]")].find((t) => (t.textContent ?? "").startsWith("Internal"));
    return {
      completed: m ? Number(m[1]) : NaN,
      queued: m ? Number(m[2]) : NaN,
      percent: m ? Number(m[3]) : NaN,
      rate: facts[0],
      discovered: Number((facts[1] ?? "").replace(/ discovered$/, "")),
      elapsed: facts[3],
      ok: counter("2xx responses"),
      internalTab: Number(internal?.querySelector(".crawl-tab-count")?.textContent ?? "0"),
      paused: status.classList.contains("is-paused"),
      startButton: document.querySelector(".crawl-bar button.primary")?.textContent ?? "",
    };
  });
}

test("live figures follow the crawl and its clock stops while paused", { skip }, async () => {
  await startCrawlFromView(page, siteUrl);
  await page.locator(".crawl-progress[role=status]").waitFor();

  const samples = [];
  let pausedOnce = false;
  for (;;) {
    const s = await sample();
    if (s === null) break;
    if (Number.isFinite(s.percent)) samples.push(s);
    // Half-way, pause for a while: the clock and the rate must stand still, the button must not
    // claim to be crawling; then go on.
    if (!pausedOnce && s.completed >= PAGES / 2) {
      pausedOnce = true;
      await page.locator(".crawl-progress").getByRole("button", { name: "Pause" }).click();
      await page.getByText("Crawl paused").waitFor();
      // The batch under way may still end; then nothing moves.
      await sleep(1500);
      const held = await sample();
      await sleep(2500);
      const later = await sample();
      assert.equal(later.elapsed, held.elapsed, "the clock moved while paused");
      assert.equal(later.rate, held.rate, "the rate moved while paused");
      assert.equal(later.completed, held.completed);
      assert.equal(later.paused, true);
      assert.equal(later.startButton, "Paused");
      await page.getByRole("button", { name: "Resume" }).click();
      await page.getByText("Crawling", { exact: true }).waitFor();
      await waitFor("the clock to move again", async () => (await sample())?.elapsed !== later.elapsed, 5000).catch(() => {
        // The crawl may end within the wait; the panel is then gone.
      });
    }
    await sleep(250);
  }
  assert.equal(pausedOnce, true, "the crawl ended before it could be paused");

  // The stored crawl: its rows are the whole of the work.
  const projectId = await workspace.invoke("load_selected_project", {});
  const [stored] = await workspace.invoke("list_crawl_views", { projectId });
  const total = stored.urlCount;
  assert.equal(total, PAGES + 2); // the pages, the home page and the redirect address
  const during = samples.filter((s) => s.completed > 0 && s.completed < total);
  assert.ok(during.length >= 5, `only ${during.length} samples during the crawl`);
  for (const s of samples) {
    const real = (100 * s.completed) / total;
    // Before the first page's links are read, all the crawl knows of is done: 100% is then the
    // honest figure, whatever the site holds.
    const nothingKnownAhead = s.discovered <= s.completed && s.queued === 0;
    assert.ok(nothingKnownAhead || Math.abs(s.percent - real) <= 10, `${s.percent}% shown with ${s.completed} of ${total} done`);
    // Distinct URLs: never more than the site has, though every page links eight seen ones.
    assert.ok(s.discovered <= total, `${s.discovered} discovered of ${total} URLs`);
    assert.ok(s.queued <= total - s.completed + 32, `${s.queued} queued with ${s.completed} of ${total} done`);
  }
  // Counters and tab counts moved while the crawl ran, not only at its end.
  const moving = during.filter((s) => s.ok > 0 && s.ok < stored.facets.successCount);
  assert.ok(moving.length > 0, "the 2xx counter did not move during the crawl");
  assert.ok(new Set(during.map((s) => s.ok)).size >= 3, "the 2xx counter took fewer than three values during the crawl");
  assert.ok(new Set(during.map((s) => s.internalTab).filter((n) => n > 0)).size >= 2, "the Internal tab count did not move during the crawl");
});
