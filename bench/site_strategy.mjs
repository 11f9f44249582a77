// How long the Site Strategy view takes on a large crawl: the built interface in Debian's
// Chromium, the real core behind the headless host and the real web service, on one stored crawl
// of ROWS rows made by larkspan_seed_crawl. It opens the view twice and measures, inside the
// page, from the sidebar click to the frame whose figures show the snapshot:
//   build  - first opening: the crawl is read a page at a time (load_crawl_page_members) into
//            the worker that builds the snapshot; bar 10 s;
//   stored - second opening of the same crawl: the stored snapshot is read and shown; bar 1 s.
// For the first opening it also reports when the last page of the crawl was answered (resource
// timing of the page requests) and the page's longest animation-frame gap (a frozen page shows up
// there). The peer, timed in the same page after the openings, is one load_latest_crawl round
// trip (request sent to answer read, as the page's fetch sees it): the whole crawl in one answer,
// which the view read before; the ratios say what the strategy adds to it.
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/site_strategy.mjs [ROWS]
import { createRequire } from "node:module";
import { rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { freshDir, repo, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";
import { countRequestsInFlight, seedWorkspaceCrawl } from "./view_bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const BUILD_BAR_MS = 10000;
const STORED_BAR_MS = 1000;
const require = createRequire(join(repo, "ui", "package.json"));

const dataHome = freshDir();
const workspace = await startSignedInWorkspace({ requireFrom: require, projectName: "Bench", hostEnv: { XDG_DATA_HOME: dataHome } });
const { page } = workspace;
try {
  const { projectId } = await seedWorkspaceCrawl(workspace, dataHome, ROWS);
  // A fresh page, so the crawl the view loads is the seeded one and not a cached answer. Requests
  // in flight are counted, so an opening starts once the view before it has loaded (the Overview
  // reads list_crawls, which on this crawl keeps the core busy for seconds).
  await page.context().addInitScript(countRequestsInFlight);
  await page.reload();
  await page.locator(".nav").waitFor({ timeout: 60000 });
  const settled = () =>
    page.waitForFunction(
      () => {
        const now = performance.now();
        if (window.__inFlight > 0) window.__quietSince = undefined;
        else window.__quietSince ??= now;
        return window.__quietSince !== undefined && now - window.__quietSince > 1000;
      },
      null,
      { timeout: 120000, polling: 100 },
    );
  // Opens the view from another one and waits for a snapshot with pages.
  const open = () =>
    page.evaluate(async () => {
      const button = [...document.querySelectorAll(".nav button")].find((b) => b.textContent.trim() === "Site Strategy");
      performance.setResourceTimingBufferSize(100000);
      performance.clearResourceTimings();
      let longestGap = 0;
      let last = performance.now();
      const t0 = last;
      button.click();
      const pagesRead = () => {
        const pages = performance.getEntriesByType("resource").filter((e) => /\/invoke\/load_crawl_page(_members)?$/.test(e.name));
        return { pages: pages.length, readMs: pages.length > 0 ? Math.max(...pages.map((e) => e.responseEnd)) - t0 : 0 };
      };
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        longestGap = Math.max(longestGap, now - last);
        last = now;
        const figures = [...document.querySelectorAll(".strategy-figures strong")].map((s) => s.textContent);
        const error = document.querySelector(".strategy-error")?.textContent ?? "";
        if (figures.length === 4 && figures[0] !== "0") return { ms: now - t0, longestGap, figures, error, ...pagesRead() };
        if (now - t0 > 120000) return { ms: Infinity, longestGap, figures, error, ...pagesRead() };
      }
    });
  const away = async () => {
    await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
    await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
    await settled();
  };

  await away();
  const loads = [loadavg()[0]];
  const build = await open();
  loads.push(loadavg()[0]);
  // The stored copy's size, as the view's snapshot store holds it (the write finishes after the
  // figures show, so it is waited for, up to ten seconds).
  const stored = await page.evaluate(async (id) => {
    const read = () =>
      new Promise((resolve) => {
        const request = indexedDB.open("larkspan-site-strategy", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("snapshots");
        request.onerror = () => resolve(0);
        request.onsuccess = () => {
          const db = request.result;
          const get = db.transaction("snapshots", "readonly").objectStore("snapshots").get(`site-strategy-snapshot:${id}`);
          get.onsuccess = () => {
            db.close();
            resolve(typeof get.result === "string" ? get.result.length : 0);
          };
          get.onerror = () => {
            db.close();
            resolve(0);
          };
        };
      });
    const until = performance.now() + 10000;
    for (;;) {
      const length = await read();
      if (length > 0 || performance.now() > until) return length;
      await new Promise((r) => setTimeout(r, 100));
    }
  }, projectId);
  await away();
  const reopen = await open();
  loads.push(loadavg()[0]);

  // The reopening still reads the crawl to compare its signature; the peer waits for that.
  await page.getByRole("button", { name: "Load GSC evidence" }).and(page.locator(":enabled")).waitFor({ timeout: 120000 });
  // The peer: the whole crawl in one answer, read as the page's fetch reads it.
  const peerMs = await page.evaluate(async (id) => {
    const host = window.__LARKSPAN_TEST_HOST__;
    const t0 = performance.now();
    const response = await fetch(`${host.base}/invoke/load_latest_crawl`, {
      method: "POST",
      headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ projectId: id }),
    });
    await response.text();
    return performance.now() - t0;
  }, projectId);
  loads.push(loadavg()[0]);

  console.log(`crawl: ${ROWS} stored rows; snapshot figures ${build.figures.join(" / ")}; stored copy ${(stored / 1e6).toFixed(1)} M characters`);
  console.log(
    `build:  ${build.ms.toFixed(0)} ms (bar ${BUILD_BAR_MS} ms), the crawl's ${build.pages} pages read in ${build.readMs.toFixed(0)} ms; load_latest_crawl round trip (peer) ${peerMs.toFixed(0)} ms; ratio ${(build.ms / peerMs).toFixed(2)}; longest frame gap ${build.longestGap.toFixed(0)} ms`,
  );
  console.log(`stored: ${reopen.ms.toFixed(0)} ms (bar ${STORED_BAR_MS} ms); ratio to the peer ${(reopen.ms / peerMs).toFixed(3)}`);
  if (build.error) console.log(`error line after the build: ${build.error}`);
  console.log(`load (1 min) during the openings: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
  const met = build.ms <= BUILD_BAR_MS && reopen.ms <= STORED_BAR_MS && stored > 0;
  console.log(met ? "bars met" : `bar missed${stored === 0 ? ": the snapshot could not be stored, so the second opening rebuilt it" : ""}`);
} finally {
  await workspace.close();
  rmSync(dataHome, { recursive: true, force: true });
}
