// How long the Site Strategy view takes on a large crawl: the built interface in Debian's
// Chromium, the real core behind the headless host and the real web service, on one stored crawl
// of ROWS rows made by larkspan_seed_crawl. It opens the view twice and measures, inside the
// page, from the sidebar click to the frame whose figures show the snapshot:
//   build  - first opening: the crawl is loaded and the snapshot built (in a worker above a few
//            thousand rows); bar 10 s;
//   stored - second opening of the same crawl: the stored snapshot is read and shown; bar 1 s.
// The peer, timed in the same openings, is load_latest_crawl's own round trip (request sent to
// answer read, as the page's fetch sees it); the ratio says what the strategy adds to it. While
// the worker builds, the page's longest animation-frame gap is recorded too (a frozen page shows
// up there).
//
//   LARKSPAN_BUILD_DIR=build/ci node bench/site_strategy.mjs [ROWS]
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { buildDir, freshDir, repo, startSignedInWorkspace, waitFor } from "../tests/e2e/support.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const BUILD_BAR_MS = 10000;
const STORED_BAR_MS = 1000;
const require = createRequire(join(repo, "ui", "package.json"));

const dataHome = freshDir();
const workspace = await startSignedInWorkspace({ requireFrom: require, projectName: "Bench", hostEnv: { XDG_DATA_HOME: dataHome } });
const { page } = workspace;
try {
  const projectId = await waitFor("the selected project", () => workspace.invoke("load_selected_project", {}));
  execFileSync(join(buildDir, "tests", "e2e", "larkspan_seed_crawl"), ["--project", projectId, "--rows", String(ROWS)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "ignore", "inherit"],
  });
  // A fresh page, so the crawl the view loads is the seeded one and not a cached answer.
  await page.reload();
  await page.locator(".nav").waitFor({ timeout: 60000 });
  await page.evaluate(() => {
    const plain = window.fetch.bind(window);
    window.__crawlCalls = [];
    window.fetch = async (input, init) => {
      const url = typeof input === "string" ? input : input.url;
      if (!url.endsWith("/invoke/load_latest_crawl")) return plain(input, init);
      const started = performance.now();
      const response = await plain(input, init);
      await response.clone().text();
      window.__crawlCalls.push(performance.now() - started);
      return response;
    };
  });

  // Opens the view from another one and waits for a snapshot with pages; `force` drops the
  // page's cached crawl so every opening asks the core again.
  const open = () =>
    page.evaluate(async () => {
      const button = [...document.querySelectorAll(".nav button")].find((b) => b.textContent.trim() === "Site Strategy");
      const calls = window.__crawlCalls.length;
      let longestGap = 0;
      let last = performance.now();
      const t0 = last;
      button.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        longestGap = Math.max(longestGap, now - last);
        last = now;
        const figures = [...document.querySelectorAll(".strategy-figures strong")].map((s) => s.textContent);
        const error = document.querySelector(".strategy-error")?.textContent ?? "";
        if (figures.length === 4 && figures[0] !== "0") {
          return { ms: now - t0, longestGap, crawlMs: window.__crawlCalls.slice(calls)[0] ?? NaN, figures, error };
        }
        if (now - t0 > 120000) return { ms: Infinity, longestGap, crawlMs: NaN, figures, error };
      }
    });
  const away = async () => {
    await page.locator(".nav").getByRole("button", { name: "Overview" }).click();
    await page.getByRole("region", { name: "Overview", exact: true }).waitFor();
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

  console.log(`crawl: ${ROWS} stored rows; snapshot figures ${build.figures.join(" / ")}; stored copy ${(stored / 1e6).toFixed(1)} M characters`);
  console.log(
    `build:  ${build.ms.toFixed(0)} ms (bar ${BUILD_BAR_MS} ms); load_latest_crawl round trip (peer) ${build.crawlMs.toFixed(0)} ms; ratio ${(build.ms / build.crawlMs).toFixed(2)}; longest frame gap ${build.longestGap.toFixed(0)} ms`,
  );
  // The reopening usually takes the crawl from the page's request cache and sends no request;
  // its peer is then the first opening's round trip of the same crawl.
  const reopenPeer = Number.isFinite(reopen.crawlMs) ? reopen.crawlMs : build.crawlMs;
  const peerNote = Number.isFinite(reopen.crawlMs) ? "" : " (first opening's; the reopening reused the cached answer)";
  console.log(
    `stored: ${reopen.ms.toFixed(0)} ms (bar ${STORED_BAR_MS} ms); load_latest_crawl round trip (peer) ${reopenPeer.toFixed(0)} ms${peerNote}; ratio ${(reopen.ms / reopenPeer).toFixed(3)}`,
  );
  if (build.error) console.log(`error line after the build: ${build.error}`);
  console.log(`load (1 min) during the openings: ${Math.min(...loads).toFixed(2)} to ${Math.max(...loads).toFixed(2)} on ${cpus().length} cores`);
  const met = build.ms <= BUILD_BAR_MS && reopen.ms <= STORED_BAR_MS && stored > 0;
  console.log(met ? "bars met" : `bar missed${stored === 0 ? ": the snapshot could not be stored, so the second opening rebuilt it" : ""}`);
} finally {
  await workspace.close();
  rmSync(dataHome, { recursive: true, force: true });
}
