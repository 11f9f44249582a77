// How the views that summarise the newest crawl open on a large one: the Overview, SEO
// Opportunities, Content, Agent Readiness and the first-run wizard's check of the setup. The built
// interface in Debian's Chromium, the real core behind the headless host and the real web service,
// on one stored crawl of ROWS rows made by larkspan_seed_crawl (the project's address is a small
// loopback site, so the Overview's own Lighthouse request stays on this machine). Each round
// opens every view cold: the page is reloaded on a light view (Projects; SEO Opportunities for
// Content, which is reached by its link) so nothing is cached, then the view is opened by a click
// and measured inside the page, with the Long Tasks API for the main thread:
//
//   first content  click to the frame showing what the view reads from the crawl (bar 3 s):
//                  Overview the crawled-pages figure, SEO Opportunities its heading, Content its
//                  heading, Agent Readiness its heading
//   crawl read     click to the last answer of the view's crawl reads (the Content inventory and
//                  the Agent Readiness drafts are read a page of rows at a time)
//   longest task   the longest main-thread task from the click until no request has been in
//                  flight for a second (bar 200 ms)
//
// The wizard runs when the page loads: the page is reloaded with it not yet completed, and it is
// timed from the load's start to its decision (its dialog shown, or the setup marked complete),
// beside the same reload with the wizard passed over (its peer). The peers of the views, timed in
// the same page after the rounds, are one `list_crawls` and one `load_latest_crawl` round trip
// (request to parsed answer, as the page's fetch sees it) with their own longest tasks: what the
// Overview and the other views read before.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/crawl_views_open.mjs [ROWS] [ROUNDS]
import { createRequire } from "node:module";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { repo } from "../tests/e2e/support.mjs";
import { longestTask, median, peerText, requestsSettled, seedWorkspaceCrawl, startBenchWorkspace, step, WHOLE_ANSWER_ROWS, wholeAnswerRoundTrip, worst } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const ROUNDS = Number(process.argv[3] ?? 3);
const TASK_BAR_MS = 200;
const FIRST_CONTENT_BAR_MS = 3000;
const require = createRequire(join(repo, "ui", "package.json"));

// Runs in the page before its scripts: a load marked in the session storage starts with the
// first-run wizard not yet passed (the test browser marks it passed for every page).
const wizardOnMarkedLoads = () => {
  if (window.sessionStorage.getItem("bench-onboarding") === "1") delete window.__LARKSPAN_ONBOARDING_DONE__;
};

const { workspace, page, dataHome, close } = await startBenchWorkspace(require);
await page.context().addInitScript(wizardOnMarkedLoads);

try {
  const { projectId, seedSeconds } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);
  const loads = [loadavg()[0]];

  // A fresh page on `view`, settled, with nothing read before cached.
  const reloadOn = async (view, { wizard = false } = {}) => {
    await page.evaluate(
      ([name, marked, id]) => {
        window.localStorage.setItem("quillfen-active-view", name);
        window.localStorage.removeItem(`seo-onboarding-status-v2-${id}`);
        window.localStorage.removeItem("seo-onboarding-draft-v1");
        if (marked) window.sessionStorage.setItem("bench-onboarding", "1");
        else window.sessionStorage.removeItem("bench-onboarding");
      },
      [view, wizard, projectId],
    );
    await page.reload();
    await page.locator(".nav").waitFor({ timeout: 120000 });
  };

  // Clicks the button or link named `label` (in the sidebar when `nav`), then asks the page
  // `shown` every 50 ms until it holds, then waits until the requests settle.
  const open = async (label, nav, shown) => {
    const t0 = await page.evaluate(
      ([name, inNav]) => {
        performance.setResourceTimingBufferSize(100000);
        const candidates = inNav ? document.querySelectorAll(".nav button") : document.querySelectorAll("main a, main button, a, button");
        const target = [...candidates].find((e) => e.textContent.trim() === name);
        if (!target) throw new Error(`no ${name} to click`);
        const t = performance.now();
        target.click();
        return t;
      },
      [label, nav],
    );
    let shownAt = Infinity;
    for (const started = Date.now(); Date.now() - started < 120000; ) {
      const { now, ok } = await page.evaluate((source) => ({ now: performance.now(), ok: Boolean(new Function(`return (${source})()`)()) }), shown.toString());
      if (ok) {
        shownAt = now - t0;
        break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    await requestsSettled(page);
    const end = await page.evaluate(() => performance.now());
    const reads = await page.evaluate(
      (from) =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime >= from && /\/invoke\//.test(e.name))
          .map((e) => ({ command: e.name.replace(/^.*\/invoke\//, ""), end: e.responseEnd - from, kB: e.decodedBodySize / 1000 })),
      t0,
    );
    return { shown: shownAt, read: Math.max(0, ...reads.map((r) => r.end)), task: await longestTask(page, t0, end), reads };
  };

  const heading = (text) => `() => [...document.querySelectorAll("h1")].some((h) => h.textContent === ${JSON.stringify(text)})`;
  const views = [
    {
      name: "Overview",
      from: "Projects",
      click: ["Overview", true],
      // The crawled-pages figure of the newest crawl (0 until the crawl's figures are read).
      shown: () => {
        const tile = [...document.querySelectorAll(".overview-tile")].find((t) => t.querySelector("span")?.textContent === "Crawled Pages");
        const figure = tile?.querySelector("strong")?.textContent ?? "0";
        return figure !== "0" && figure !== "";
      },
    },
    { name: "SEO Opportunities", from: "Projects", click: ["SEO Opportunities", true], shown: new Function(`return ${heading("Keyword Research")}`)() },
    { name: "Content", from: "SEO Opportunities", click: ["Write in Content", false], shown: new Function(`return ${heading("AI Content Optimizer")}`)() },
    { name: "Agent Readiness", from: "Projects", click: ["Agent Readiness", true], shown: new Function(`return ${heading("Agent-readable Readiness")}`)() },
  ];
  const results = new Map(views.map((v) => [v.name, []]));
  const wizard = [];
  const plainLoad = [];

  // From the load's start (0 on the page's clock) to the wizard's decision: its dialog, or the
  // project's setup marked complete.
  const wizardDecided = (id) =>
    page.waitForFunction(
      (key) => {
        const decided = document.querySelector(".onboarding-dialog, .onboarding-resume") !== null || /"complete":true/.test(window.localStorage.getItem(key) ?? "");
        if (decided && window.__wizardAt === undefined) window.__wizardAt = performance.now();
        return decided;
      },
      `seo-onboarding-status-v2-${id}`,
      { timeout: 120000, polling: 20 },
    );

  for (let round = 1; round <= ROUNDS; round += 1) {
    for (const view of views) {
      step(`round ${round}: ${view.name}`);
      await reloadOn(view.from);
      await requestsSettled(page);
      results.get(view.name).push(await open(view.click[0], view.click[1], view.shown));
    }
    step(`round ${round}: the wizard`);
    await reloadOn("Projects", { wizard: true });
    await wizardDecided(projectId);
    await requestsSettled(page);
    const at = await page.evaluate(() => window.__wizardAt);
    const end = await page.evaluate(() => performance.now());
    // When its crawl read was answered, and when the workspace's first frame came (the
    // sidebar), on the same clock.
    const listed = await page.evaluate(() => Math.max(0, ...performance.getEntriesByType("resource").filter((e) => /\/invoke\/list_crawl_views$/.test(e.name)).map((e) => e.responseEnd)));
    const paint = () => page.evaluate(() => performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")?.startTime ?? 0);
    wizard.push({ shown: at, task: await longestTask(page, 0, end), listed, paint: await paint() });
    await reloadOn("Projects");
    await requestsSettled(page);
    plainLoad.push({ task: await longestTask(page, 0, await page.evaluate(() => performance.now())), paint: await paint() });
    loads.push(loadavg()[0]);
  }

  step("the peers");
  const roundTrip = (command) => wholeAnswerRoundTrip(page, command, projectId);
  const peers = { list_crawls: await roundTrip("list_crawls"), load_latest_crawl: ROWS <= WHOLE_ANSWER_ROWS ? await roundTrip("load_latest_crawl") : null };
  loads.push(loadavg()[0]);

  const verdict = (ok) => (ok ? "met" : "MISSED");
  console.log(`crawl: ${ROWS} stored rows (seeded in ${seedSeconds.toFixed(1)} s), ${ROUNDS} rounds, each view opened cold`);
  for (const view of views) {
    const runs = results.get(view.name);
    const shown = runs.map((r) => r.shown);
    const tasks = runs.map((r) => r.task);
    const last = runs[runs.length - 1];
    const byCommand = new Map();
    for (const r of last.reads) {
      const seen = byCommand.get(r.command) ?? { kB: 0, end: 0, calls: 0 };
      byCommand.set(r.command, { kB: seen.kB + r.kB, end: Math.max(seen.end, r.end), calls: seen.calls + 1 });
    }
    const readList = [...byCommand].map(([c, r]) => `${c} ×${r.calls} ${r.kB.toFixed(0)} kB, last answered at ${r.end.toFixed(0)} ms`).join("; ");
    console.log(
      `${view.name}: first content median ${median(shown).toFixed(0)} ms (worst ${worst(shown).toFixed(0)}, bar ${FIRST_CONTENT_BAR_MS}), crawl read median ${median(runs.map((r) => r.read)).toFixed(0)} ms, longest task median ${median(tasks).toFixed(0)} ms (worst ${worst(tasks).toFixed(0)}, bar ${TASK_BAR_MS}): ${verdict(worst(shown) <= FIRST_CONTENT_BAR_MS && worst(tasks) <= TASK_BAR_MS)}; last round's reads: ${readList}`,
    );
  }
  const m = (list, key) => median(list.map((w) => w[key])).toFixed(0);
  const w = (list, key) => worst(list.map((x) => x[key])).toFixed(0);
  console.log(
    `wizard: decided median ${m(wizard, "shown")} ms from the load's start (worst ${w(wizard, "shown")}), its list_crawl_views answered at ${m(wizard, "listed")} ms, first paint ${m(wizard, "paint")} ms, longest task of the load median ${m(wizard, "task")} ms (worst ${w(wizard, "task")}); peer, the same load without the wizard: first paint ${m(plainLoad, "paint")} ms, longest task median ${m(plainLoad, "task")} ms (worst ${w(plainLoad, "task")})`,
  );
  for (const [name, peer] of Object.entries(peers)) {
    console.log(`peer, ${name} round trip: ${peerText(peer, (p) => `${p.ms.toFixed(0)} ms for ${p.megabytes.toFixed(1)} M characters, longest task ${p.task.toFixed(0)} ms`)}`);
  }
  const overview = results.get("Overview");
  console.log(
    `ratios: Overview first content ÷ list_crawls round trip ${(median(overview.map((r) => r.shown)) / peers.list_crawls.ms).toFixed(3)}; Content crawl read ÷ load_latest_crawl round trip ${peerText(peers.load_latest_crawl, (p) => (median(results.get("Content").map((r) => r.read)) / p.ms).toFixed(3))}`,
  );
  console.log(`load (1 min) during the run: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
} finally {
  await close();
}
