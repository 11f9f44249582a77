// How the Reports view and the complete analysis do on a large crawl: the built interface in
// Debian's Chromium, the real core behind the headless host and the real web service, on one
// stored crawl of ROWS rows made by larkspan_seed_crawl (the project's address is a small
// loopback site, so the analysis's own fetches stay on this machine). Measured inside the page,
// with the Long Tasks API for the main thread:
//
//   reports open   from the sidebar click to the frame showing the reports table
//   generate       from the "Generate report" click to its message, with the crawl read a page of
//                  500 rows at a time with the report's members (load_crawl_page_members)
//   analysis       from the Overview's "Run AI analysis" click to the run's last stage, with the
//                  crawl read the same way with the analysis's members
//
// each with its longest main-thread task (bar 200 ms) and, for the openings, the first content
// (bar 3 s). The peer, timed in the same page right after, is one `load_latest_crawl` round trip
// as the page's fetch sees it (request to parsed answer), with its own longest task: what both
// read before.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/reports_analysis_open.mjs [ROWS]
import { createRequire } from "node:module";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { repo } from "../tests/e2e/support.mjs";
import { longestTask as longestTaskOf, peerText, requestsSettled, seedWorkspaceCrawl, startBenchWorkspace, WHOLE_ANSWER_ROWS, wholeAnswerRoundTrip } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const TASK_BAR_MS = 200;
const FIRST_CONTENT_BAR_MS = 3000;
const require = createRequire(join(repo, "ui", "package.json"));

const { workspace, page, dataHome, close } = await startBenchWorkspace(require);
try {
  const { projectId, seedSeconds: seededS } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);
  // A fresh page, so nothing read before the crawl was seeded is kept.
  await page.reload();
  await page.locator(".nav").waitFor({ timeout: 60000 });
  const loads = [loadavg()[0]];

  // The longest task that started in [from, to) of the page's clock.
  const longestTask = (from, to) => longestTaskOf(page, from, to);
  const pagesRead = (from) =>
    page.evaluate(
      (t0) =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime >= t0 && /\/invoke\/load_crawl_page_members$/.test(e.name)).length,
      from,
    );
  // Runs `start` in the page, then asks the page `check` from here every 100 ms (the page's own
  // timers and frames are not relied on) until it answers a value that is not an object; an
  // object answer is a stage, kept with the page's time. Times are the page's clock.
  const untilPage = async (start, check, limitMs) => {
    const t0 = await page.evaluate((source) => {
      const t = performance.now();
      new Function(`(${source})()`)();
      return t;
    }, start.toString());
    const stages = [];
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const { now, value } = await page.evaluate((source) => ({ now: performance.now(), value: new Function(`return (${source})()`)() }), check.toString());
      if (value !== null && typeof value === "object") {
        if (stages.length === 0 || stages[stages.length - 1].line !== value.stage) stages.push({ at: now, line: value.stage });
        continue;
      }
      if (value !== null) return { t0, ms: now - t0, value, stages };
      if (now - t0 > limitMs) return { t0, ms: Infinity, value: "", stages };
    }
  };
  // Until no request has been in flight for a second.
  const settled = () => requestsSettled(page);
  const navigate = (name) => page.locator(".nav").getByRole("button", { name, exact: true }).click();

  const step = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`);
  // Reports: the opening, then "Generate report".
  await navigate("Overview");
  await page.getByRole("region", { name: "Overview", exact: true }).waitFor({ timeout: 120000 });
  await settled();
  // Opens Reports from the Overview (settled first) and waits for its table's count.
  const openReports = async () => {
    await navigate("Overview");
    await page.getByRole("region", { name: "Overview", exact: true }).waitFor({ timeout: 120000 });
    await settled();
    return untilPage(
      () => {
        performance.setResourceTimingBufferSize(100000);
        [...document.querySelectorAll(".nav button")].find((b) => b.textContent.trim() === "Reports").click();
      },
      () =>
        [...document.querySelectorAll("h1")].some((h) => h.textContent === "Reports") && /\d+ reports?/.test(document.body.innerText)
          ? "shown"
          : null,
      120000,
    );
  };
  // With LARKSPAN_BENCH_PROFILE=1 the page's JavaScript heap before the click and a sampling
  // profile of the generation are taken (Chromium's DevTools protocol), to say what its longest
  // task was: the functions with the most self time inside that task's window (the profile's
  // clock is matched to the page's at its start, within a few milliseconds), the garbage
  // collector among them.
  const profiling = process.env.LARKSPAN_BENCH_PROFILE === "1";
  const cdp = profiling ? await page.context().newCDPSession(page) : null;
  const startProfile = async () => {
    if (!cdp) return null;
    const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
    await cdp.send("Profiler.start");
    return { heap, at: await page.evaluate(() => performance.now()) };
  };
  // For each window [from, to) of the page's clock: the functions with the most self time, and
  // with the most time inside them (their callees included), which names the caller of a native
  // function such as JSON.stringify.
  const stopProfile = async (begun, windows) => {
    if (!cdp) return "";
    const { profile } = await cdp.send("Profiler.stop");
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const parent = new Map();
    for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
    const nameOf = (id) => {
      const f = byId.get(id).callFrame;
      return `${f.functionName || "(anonymous)"} ${f.url.replace(/^.*\//, "")}:${f.lineNumber + 1}`;
    };
    const texts = windows.map(([from, to]) => {
      const self = new Map();
      const inside = new Map();
      let t = begun.at;
      profile.samples.forEach((id, i) => {
        t += (profile.timeDeltas[i] ?? 0) / 1000;
        if (t < from || t >= to) return;
        const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
        self.set(nameOf(id), (self.get(nameOf(id)) ?? 0) + ms);
        const seen = new Set();
        for (let at = id; at !== undefined; at = parent.get(at)) {
          const name = nameOf(at);
          if (seen.has(name)) continue;
          seen.add(name);
          inside.set(name, (inside.get(name) ?? 0) + ms);
        }
      });
      const top = (m, n) =>
        [...m]
          .filter(([name]) => !/^\((idle|root|program)\)/.test(name))
          .sort((a, b) => b[1] - a[1])
          .slice(0, n)
          .map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`)
          .join("; ");
      return `[${Math.round(to - from)} ms task] self: ${top(self, 6)} | inside: ${top(inside, 10)}`;
    });
    return `heap before ${(begun.heap / 1e6).toFixed(0)} MB; ${texts.join(" ")}`;
  };
  const generateReport = async () => {
    const begun = await startProfile();
    const run = await untilPage(
      () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Generate report").click(),
      () => {
        const message = document.querySelector(".integration-message")?.textContent ?? "";
        const busy = [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Generating…");
        return message !== "" && !busy ? message : null;
      },
      600000,
    );
    run.task = await longestTask(run.t0, run.t0 + run.ms);
    // The first requests after the click, to put a long task beside what had just arrived.
    run.first = await page.evaluate(
      (t0) =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime >= t0)
          .slice(0, 8)
          .map((e) => `${e.name.replace(/^.*\/\/[^/]+/, "").slice(0, 40)} ${Math.round(e.responseEnd - t0)} ms ${Math.round(e.decodedBodySize / 1000)} kB`),
      run.t0,
    );
    run.pages = await pagesRead(run.t0);
    run.tasks = await page.evaluate(
      ([from, to]) => window.__benchTasks.filter((t) => t.start >= from && t.start < to && t.ms > 100).map((t) => ({ ms: Math.round(t.ms), at: Math.round(t.start - from) })),
      [run.t0, run.t0 + run.ms],
    );
    const longest = run.tasks.reduce((a, b) => (b.ms > a.ms ? b : a), { ms: 0, at: 0 });
    run.profile = begun ? await stopProfile(begun, [[run.t0 + longest.at, run.t0 + longest.at + longest.ms]]) : "";
    // The requests started within 200 ms of the longest task, and their sizes.
    run.near = await page.evaluate(
      ([from, to]) =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime >= from - 200 && e.startTime < to + 200)
          .map((e) => `${e.name.replace(/^.*\/\/[^/]+/, "").slice(0, 40)} at ${Math.round(e.startTime - from)} ms, ${Math.round(e.duration)} ms, ${Math.round(e.encodedBodySize / 1000)} kB`),
      [run.t0 + longest.at, run.t0 + longest.at + longest.ms],
    );
    return run;
  };
  step("opening Reports");
  const reportsOpen = await openReports();
  const reportsTask = await longestTask(reportsOpen.t0, reportsOpen.t0 + reportsOpen.ms);
  step("generating the report");
  const generate = await generateReport();
  // Once more with the report stored: the opening lists it, and a second generation runs warm.
  step("opening Reports again");
  const reopen = await openReports();
  await page.waitForTimeout(1000);
  const reopenTask = await longestTask(reopen.t0, reopen.t0 + reopen.ms + 1000);
  step("generating a second report");
  const generateAgain = await generateReport();
  loads.push(loadavg()[0]);

  step("starting the complete analysis");
  // The complete analysis, started from the Overview once it has settled.
  await navigate("Overview");
  await page.getByRole("button", { name: "Run AI analysis" }).waitFor({ timeout: 120000 });
  await settled();
  const analysisProfile = await startProfile();
  const analysis = await untilPage(
    () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Run AI analysis").click(),
    () => {
      // The run's own status line (the button's "Analysis running…" says nothing of its stage).
      const line = document.querySelector(".overview-run-text span")?.textContent ?? "";
      return /analysis complete|Analysis failed/.test(line) ? line : { stage: line };
    },
    900000,
  );
  analysis.stage = analysis.value;
  // Each task over 100 ms with the stage shown when it began.
  const analysisTasks = await page.evaluate(
    ([from, to, stages]) =>
      window.__benchTasks
        .filter((t) => t.start >= from && t.start < to && t.ms > 100)
        .map((t) => ({ ms: Math.round(t.ms), at: Math.round(t.start - from), stage: [...stages].reverse().find((s) => s.at <= t.start)?.line ?? "" })),
    [analysis.t0, analysis.t0 + analysis.ms, analysis.stages],
  );
  const analysisTask = await longestTask(analysis.t0, analysis.t0 + analysis.ms);
  // Each task over 100 ms, profiled.
  const analysisProfileText = analysisProfile
    ? await stopProfile(
        analysisProfile,
        analysisTasks.map((task) => [analysis.t0 + task.at, analysis.t0 + task.at + task.ms]),
      )
    : "";
  const analysisPages = await pagesRead(analysis.t0);
  loads.push(loadavg()[0]);

  step("the peer");
  // The peer: the whole crawl in one answer, read and parsed as the page's fetch reads it.
  const peer = ROWS <= WHOLE_ANSWER_ROWS ? await wholeAnswerRoundTrip(page, "load_latest_crawl", projectId) : null;
  loads.push(loadavg()[0]);

  const verdict = (ok) => (ok ? "met" : "MISSED");
  console.log(`crawl: ${ROWS} stored rows (seeded in ${seededS.toFixed(1)} s)`);
  console.log(
    `reports open: first content ${reportsOpen.ms.toFixed(0)} ms (bar ${FIRST_CONTENT_BAR_MS}), longest task ${reportsTask.toFixed(0)} ms (bar ${TASK_BAR_MS}): ${verdict(reportsOpen.ms <= FIRST_CONTENT_BAR_MS && reportsTask <= TASK_BAR_MS)}`,
  );
  for (const [label, run] of [["generate report", generate], ["generate again", generateAgain]]) {
    console.log(
      `${label}: ${run.ms.toFixed(0)} ms over ${run.pages} member pages, longest task ${run.task.toFixed(0)} ms (bar ${TASK_BAR_MS}): ${verdict(run.task <= TASK_BAR_MS)}; "${run.value}"; tasks over 100 ms (start after the click): ${JSON.stringify(run.tasks)}; first requests answered: ${run.first.join("; ")}`,
    );
    if (run.profile) console.log(`${label} profile: ${run.profile}; requests started near it (from its start): ${run.near.join("; ")}`);
  }
  console.log(
    `reports reopened with the report stored: first content ${reopen.ms.toFixed(0)} ms, longest task ${reopenTask.toFixed(0)} ms: ${verdict(reopen.ms <= FIRST_CONTENT_BAR_MS && reopenTask <= TASK_BAR_MS)}`,
  );
  console.log(
    `complete analysis: ${analysis.ms.toFixed(0)} ms over ${analysisPages} member pages, longest task ${analysisTask.toFixed(0)} ms (bar ${TASK_BAR_MS}): ${verdict(analysisTask <= TASK_BAR_MS)}; "${analysis.stage}"`,
  );
  console.log(
    `peer, load_latest_crawl round trip: ${peerText(peer, (p) => `${p.ms.toFixed(0)} ms for ${p.megabytes.toFixed(0)} M characters, longest task ${p.task.toFixed(0)} ms; ratios generate ÷ peer ${(generate.ms / p.ms).toFixed(2)}, longest task ÷ peer's ${(generate.task / Math.max(p.task, 1)).toFixed(2)} (report) and ${(analysisTask / Math.max(p.task, 1)).toFixed(2)} (analysis)`)}`,
  );
  console.log(`tasks over 100 ms in the analysis, with its stage: ${JSON.stringify(analysisTasks)}`);
  if (analysisProfileText) console.log(`complete analysis profile: ${analysisProfileText}`);
  console.log(`load (1 min) during the run: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
} finally {
  await close();
}
