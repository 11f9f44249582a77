// A crawl's bulk exports and its comparison with a baseline on a large stored crawl, from the
// built interface: Debian's Chromium headless, the real core behind the headless host and the real
// web service, crawls made by larkspan_seed_crawl. For each format of "All page evidence" (CSV,
// XLS, JSON, HTML) it clicks the export and waits for the completion notice, then chooses a
// baseline crawl and waits for the counts, and reports for each:
//
//   time          click to the notice (or to the counts)
//   renderer RSS  the peak resident memory of the page's web (renderer) process while it ran,
//                 sampled every 200 ms (bar: under 1 GB), and its lifetime peak after (VmHWM)
//   longest task  the longest main-thread task meanwhile (Long Tasks API)
//   file          its size and SHA-256 (a workbook's: of its cells, types, widths, panes and
//                 header as read by tests/fixtures/spreadsheet/read_xlsx.py, since its zip
//                 entries carry the time they were written)
//
// Two sizes are run: SMALL rows (the crawl of seed 1, and a pair of crawls that differ in one
// title), then LARGE rows (a pair). With `--peer BUILD_DIR` (a ci build of an earlier commit, for
// instance made from `git archive` of main; it needs larkspan_test_host, larkspan-web,
// larkspan_seed_crawl and ui-dist) the same SMALL run is made on that build in a child process
// first: its files are today's exports of the same crawl, and every checksum must match; its time
// and memory are the peer's, and the ratios are reported. The earlier build reads a crawl whole
// into the page, which a LARGE crawl of a million rows does not fit, so LARGE runs on this build
// only.
//
//   cmake --build --preset ci
//   LARKSPAN_BUILD_DIR=build/ci node bench/crawl_export.mjs [LARGE] [SMALL] [--peer DIR] [--formats csv,xls,json,html]
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { buildDir, freshDir, repo, waitFor } from "../tests/e2e/support.mjs";
import { longestTask, startBenchWorkspace } from "./view_bench.mjs";

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return undefined;
  const [, value] = args.splice(at, 2);
  return value;
};
const peerDir = option("--peer");
const childMode = option("--child");
const FORMATS = (option("--formats") ?? "csv,xls,json,html").split(",");
const LARGE = Number(args[0] ?? 1000000);
const SMALL = Number(args[1] ?? 20000);
const require = createRequire(join(repo, "ui", "package.json"));
const LABELS = { csv: "CSV", xls: "XLS", json: "JSON", html: "HTML" };
const EXTENSIONS = { csv: "csv", xls: "xlsx", json: "json", html: "html" };
const step = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`);

// The processes under this one whose command line marks them as Chromium's renderers.
function rendererPids() {
  const parents = new Map();
  const commands = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      commands.set(Number(name), readFileSync(`/proc/${name}/cmdline`, "utf8"));
    } catch {
      // ended meanwhile
    }
  }
  const mine = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  return [...commands].filter(([pid, cmd]) => cmd.includes("--type=renderer") && mine(pid)).map(([pid]) => pid);
}

const statusKb = (pid, field) => {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
};

// Samples the renderers' resident memory until stopped; answers the peak in MB.
function sampleRenderer() {
  let peak = 0;
  const timer = setInterval(() => {
    for (const pid of rendererPids()) peak = Math.max(peak, statusKb(pid, "VmRSS"));
  }, 200);
  return () => {
    clearInterval(timer);
    return { peakMb: peak / 1024, lifetimeMb: Math.max(0, ...rendererPids().map((pid) => statusKb(pid, "VmHWM"))) / 1024 };
  };
}

const sha256File = (path) =>
  new Promise((done, fail) => {
    const hash = createHash("sha256");
    createReadStream(path).on("data", (chunk) => hash.update(chunk)).on("end", () => done(hash.digest("hex"))).on("error", fail);
  });

// A workbook's cells are compared up to this many rows (openpyxl holds every cell); a larger one
// is summed as its bytes.
const CELL_SUM_ROWS = 100000;

async function fileSum(path, format, rows) {
  if (format !== "xls" || rows > CELL_SUM_ROWS) return sha256File(path);
  const reader = spawn("/usr/bin/python3", [join(repo, "tests", "fixtures", "spreadsheet", "read_xlsx.py"), path], { stdio: ["ignore", "pipe", "inherit"] });
  const hash = createHash("sha256");
  reader.stdout.on("data", (chunk) => hash.update(chunk));
  const code = await new Promise((done) => reader.on("close", done));
  if (code !== 0) throw new Error(`read_xlsx.py ended with ${code}`);
  return `cells:${hash.digest("hex")}`;
}

async function run(rowsList) {
  const { workspace, page, dataHome, close } = await startBenchWorkspace(require);
  const exports = freshDir("larkspan-bench-exports-");
  const results = [];
  try {
    const projectId = await waitFor("the selected project", () => workspace.invoke("load_selected_project", {}));
    await workspace.invoke("save_project_export_settings", { projectId, saveToDirectory: true, directory: exports });
    for (const { rows, seed, exports: exporting, compare } of rowsList) {
      step(`seeding ${seed.join(" ")}`);
      execFileSync(join(buildDir, "tests", "e2e", "larkspan_seed_crawl"), ["--project", projectId, ...seed], {
        env: { ...process.env, XDG_DATA_HOME: dataHome },
        stdio: ["ignore", "ignore", "inherit"],
      });
      await page.reload();
      await page.locator(".nav").waitFor({ timeout: 300000 });
      await page.locator(".nav").getByRole("button", { name: "Site Crawl" }).click();
      await page.getByRole("button", { name: "Crawl history" }).waitFor({ timeout: 300000 });
      await page.locator(".crawl-results td", { hasText: "https://fixture.example/" }).first().waitFor({ timeout: 300000 });
      for (const format of exporting ? FORMATS : []) {
        await page.getByRole("button", { name: "Bulk export report" }).click();
        await page.getByRole("option", { name: /All page evidence/ }).click();
        const stop = sampleRenderer();
        const t0 = await page.evaluate(() => performance.now());
        const started = Date.now();
        await page.getByRole("button", { name: "Bulk export", exact: true }).click();
        await page.getByRole("menuitem", { name: LABELS[format] }).click();
        const path = join(exports, `bench-velmora-seo-crawl-all-pages.${EXTENSIONS[format]}`);
        await page.getByText(`Export completed successfully — saved to ${path}`).waitFor({ timeout: 3600000 });
        const seconds = (Date.now() - started) / 1000;
        const t1 = await page.evaluate(() => performance.now());
        const memory = stop();
        const task = await longestTask(page, t0, t1);
        const bytes = statSync(path).size;
        step(`${rows} rows ${format}: ${seconds.toFixed(1)} s, renderer ${memory.peakMb.toFixed(0)} MB`);
        const sum = await fileSum(path, format, rows);
        rmSync(path);
        results.push({ rows, what: format, seconds, ...memory, taskMs: task, bytes, sum });
      }
      // The newest crawl against the crawl before it: for a pair, its baseline.
      if (compare) {
        const stop = sampleRenderer();
        const t0 = await page.evaluate(() => performance.now());
        const started = Date.now();
        await page.getByRole("button", { name: "Comparison crawl", exact: true }).click();
        await page.getByRole("listbox", { name: "Comparison crawl" }).getByRole("option").first().click();
        const counts = page.locator(".comparison-counts");
        await counts.waitFor({ timeout: 3600000 });
        const seconds = (Date.now() - started) / 1000;
        const t1 = await page.evaluate(() => performance.now());
        const memory = stop();
        const answer = (await counts.locator("span").allTextContents()).join(", ");
        step(`${rows} rows compared: ${seconds.toFixed(1)} s, ${answer}`);
        results.push({ rows, what: "compare", seconds, ...memory, taskMs: await longestTask(page, t0, t1), bytes: 0, sum: answer });
      }
    }
  } finally {
    await close();
    rmSync(exports, { recursive: true, force: true });
  }
  return results;
}

// The SMALL crawl of seed 1 alone (its exports), then a pair of SMALL rows (its comparison).
const smallRun = [
  { rows: SMALL, seed: ["--rows", String(SMALL)], exports: true },
  { rows: SMALL, seed: ["--pair", String(SMALL), "--rows", "0"], compare: true },
];

if (childMode) {
  process.stdout.write(JSON.stringify(await run(smallRun)));
  process.exit(0);
}

const loads = [loadavg()[0]];
let peer = [];
if (peerDir) {
  step(`peer build ${peerDir}`);
  const child = spawn(process.execPath, [new URL(import.meta.url).pathname, "--child", "1", "--formats", FORMATS.join(","), String(LARGE), String(SMALL)], {
    env: { ...process.env, LARKSPAN_BUILD_DIR: resolve(peerDir) },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const code = await new Promise((done) => child.on("close", done));
  if (code !== 0) throw new Error(`the peer run ended with ${code}`);
  peer = JSON.parse(out);
  loads.push(loadavg()[0]);
}
const own = await run([...smallRun, { rows: LARGE, seed: ["--pair", String(LARGE), "--rows", "0"], exports: true, compare: true }]);
loads.push(loadavg()[0]);

const table = ["| rows | export | time | renderer peak RSS (lifetime) | longest task | file | same as the earlier build |", "|---|---|---|---|---|---|---|"];
for (const r of own) {
  const twin = peer.find((p) => p.rows === r.rows && p.what === r.what);
  const same = twin ? (twin.sum === r.sum ? "yes" : `NO (${twin.sum.slice(0, 12)} vs ${r.sum.slice(0, 12)})`) : "";
  const file = r.what === "compare" ? r.sum : `${(r.bytes / 1e6).toFixed(1)} MB, ${r.sum.slice(0, 12)}`;
  table.push(`| ${r.rows} | ${r.what} | ${r.seconds.toFixed(1)} s | ${r.peakMb.toFixed(0)} MB (${r.lifetimeMb.toFixed(0)}) | ${r.taskMs.toFixed(0)} ms | ${file} | ${same} |`);
}
if (peer.length > 0) {
  table.push("", "| earlier build, rows | export | time | renderer peak RSS | longest task | time ratio (this / earlier) | memory ratio |", "|---|---|---|---|---|---|---|");
  for (const p of peer) {
    const r = own.find((o) => o.rows === p.rows && o.what === p.what);
    table.push(
      `| ${p.rows} | ${p.what} | ${p.seconds.toFixed(1)} s | ${p.peakMb.toFixed(0)} MB | ${p.taskMs.toFixed(0)} ms | ${r ? (r.seconds / p.seconds).toFixed(2) : ""} | ${r ? (r.peakMb / p.peakMb).toFixed(2) : ""} |`,
    );
  }
}
console.log(table.join("\n"));
console.log(`\n${cpus().length} cores, 1-minute load ${loads.map((l) => l.toFixed(1)).join(" → ")}`);
const mismatched = own.filter((r) => {
  const twin = peer.find((p) => p.rows === r.rows && p.what === r.what);
  return twin && twin.sum !== r.sum;
});
process.exit(mismatched.length > 0 ? 1 : 0);
