import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../src/core/transport";
import { LOCAL_LIGHTHOUSE_RESULTS_KEY } from "../../../src/data/storage";
import {
  addCrawlRows,
  aggregatePages,
  batchFailureText,
  crawlPagesOf,
  emptyCrawlPages,
  fnv1a,
  insightsOf,
  jobState,
  parseCustomUrls,
  readResults,
  readRotationDays,
  readUrlLimit,
  resultOf,
  runLighthouseBatch,
  selectLighthouseUrls,
  subscribeLighthouseJob,
  updateLighthouseJob,
  writeResults,
  type LighthouseResult,
} from "../../../src/views/lighthouse/lighthouse";
import { scriptedCore } from "../crawl/scriptedCore";

const S = "https://s.test";
const DAY = 86_400_000;
const html = (path: string, depth: number, extra: Record<string, unknown> = {}) => ({
  url: `${S}${path}`,
  depth,
  contentType: "text/html; charset=utf-8",
  indexability: "Indexable",
  ...extra,
});
const CRAWL = [
  html("/", 0),
  html("/a", 1),
  html("/b", 2),
  html("/c", 3),
  html("/d", 3),
  html("/e", 3),
  html("/f", 4, { contentType: "application/pdf" }),
  html("/g", 2, { indexability: "Non-Indexable" }),
  html("/h", 5),
];
const PAGES = crawlPagesOf(CRAWL);
const gsc = (path: string, clicks: number, impressions: number, position: number) => ({
  keys: ["some query", `${S}${path}`],
  clicks,
  impressions,
  position,
});
const CURRENT = [
  gsc("/", 100, 1000, 2),
  gsc("/a/#top", 50, 3000, 8), // the same page as the crawl's /a once normalised
  gsc("/b", 10, 500, 12),
  gsc("/c", 0, 200, 30),
  gsc("/d", 5, 100, 5),
  gsc("/e", 1, 50, 15),
  gsc("/not-crawled", 500, 9000, 3),
];
// /c lost every click since the previous period.
const PREVIOUS = [gsc("/c", 40, 300, 6), gsc("/b", 5, 400, 14)];
const u = (...paths: string[]) => paths.map((p) => `${S}${p}`);

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  setTransport(undefined);
  delete window.__seoLighthouseJob;
});

describe("page selection", () => {
  it("aggregates observations per normalised page with impression-weighted positions", () => {
    const pages = aggregatePages([gsc("/x/", 2, 10, 3), gsc("/x#frag", 1, 30, 7), { keys: [`${S}/`], clicks: 1, impressions: 0, position: 4 }, { keys: [""], clicks: 9 }]);
    expect(pages).toEqual([
      { url: `${S}/x`, clicks: 3, impressions: 40, position: (3 * 10 + 7 * 30) / 40, ctr: 3 / 40 },
      { url: `${S}/`, clicks: 1, impressions: 0, position: 4, ctr: 0 },
    ]);
  });

  it("takes the business pages, then the declining page of the period, then a hashed sample and the crawl", () => {
    // Most clicks: / and /a; most impressions and best opportunity are /a again, so nothing more.
    // Rotation order by decline then score: /c (decline 1), /b, /e, /d.
    const first = selectLighthouseUrls(CURRENT, PREVIOUS, PAGES, 5, 0, 3);
    expect(first.slice(0, 3)).toEqual(u("/", "/a", "/c"));
    expect(first).toHaveLength(5);
    expect(u("/b", "/d", "/e")).toEqual(expect.arrayContaining(first.slice(3)));
    // Stable within the period, rotated in the next one.
    expect(selectLighthouseUrls(CURRENT, PREVIOUS, PAGES, 5, 3 * DAY - 1, 3)).toEqual(first);
    const next = selectLighthouseUrls(CURRENT, PREVIOUS, PAGES, 5, 3 * DAY, 3);
    expect(next.slice(0, 3)).toEqual(u("/", "/a", "/b"));
    // A larger limit takes every candidate and fills with indexable HTML pages only.
    const all = selectLighthouseUrls(CURRENT, PREVIOUS, PAGES, 10, 0, 3);
    expect([...all].sort()).toEqual(u("/", "/a", "/b", "/c", "/d", "/e", "/h").sort());
  });

  it.each([
    ["three candidates and a limit of five", CURRENT.slice(0, 3), 5, 5],
    ["no Search Console rows", [], 4, 4],
  ])("with %s it fills up from the crawl's indexable HTML pages", (_name, current, limit, length) => {
    const picked = selectLighthouseUrls(current, [], PAGES, limit, 0, 3);
    expect(picked).toHaveLength(length);
    expect(new Set(picked).size).toBe(length);
    for (const url of picked) expect(u("/", "/a", "/b", "/c", "/d", "/e", "/h")).toContain(url);
    if (current.length) expect(picked.slice(0, 3).sort()).toEqual(u("/", "/a", "/b").sort());
  });

  it.each([
    ["the shallower page", 3, 1, "/q"],
    ["the first of two alike", 1, 1, "/p"],
    ["a page at depth 1, not one without a depth", 1, "", "/p"],
    ["a page at depth 1, not one without a depth, listed first", "", 1, "/q"],
  ])("of Search Console pages alike, the crawl's depths make %s the first pick", (_name, depthP, depthQ, picked) => {
    const crawl = crawlPagesOf([html("/p", 0, { depth: depthP }), html("/q", 0, { depth: depthQ })]);
    expect(selectLighthouseUrls([gsc("/p", 5, 100, 30), gsc("/q", 5, 100, 30)], [], crawl, 1, 0, 3)).toEqual(u(picked));
  });

  it("fills from a crawl taken in pages in the hashed order of its addresses, each once, ties in crawl order", () => {
    // Repeated addresses (a trailing slash, a fragment) and rows that are not indexable HTML.
    const rows = Array.from({ length: 1200 }, (_, i) =>
      html(i % 7 === 0 ? `/p${i - 1}/` : i % 11 === 0 ? `/p${i - 2}#x` : `/p${i}`, 1, i % 5 === 0 ? { indexability: "Non-Indexable" } : {}),
    );
    // Hashed for period 0 as the pages come.
    const paged = emptyCrawlPages(0);
    for (let i = 0; i < rows.length; i += 500) addCrawlRows(paged, rows.slice(i, i + 500));
    expect(paged.rows).toBe(1200);
    const expected = (period: number) =>
      [...new Set(rows.filter((r) => r.indexability === "Indexable").map((r) => r.url.replace(/\/$|#x$/, "")))]
        .sort((a, b) => fnv1a(`${period}:${a}`) - fnv1a(`${period}:${b}`))
        .slice(0, 100);
    expect(selectLighthouseUrls([], [], paged, 100, 0, 3)).toEqual(expected(0));
    // Another period hashes again; a crawl built without a period hashes on its first selection.
    expect(selectLighthouseUrls([], [], paged, 100, 3 * DAY, 3)).toEqual(expected(1));
    expect(selectLighthouseUrls([], [], crawlPagesOf(rows), 100, 0, 3)).toEqual(expected(0));
  });

  it("keeps valid unique http(s) addresses of a typed list", () => {
    expect(parseCustomUrls(`${S}/one\n\n${S}/two, ftp://s.test/file ,not a url\r\n${S}/one`)).toEqual(u("/one", "/two"));
    expect(parseCustomUrls(Array.from({ length: 120 }, (_, i) => `${S}/${i}`).join("\n"))).toHaveLength(100);
  });
});

describe("results and settings", () => {
  it.each([
    ["", "", 5, 3],
    ["250", "0", 100, 1],
    ["25", "14", 25, 14],
    ["many", "{}", 5, 3],
  ])("reads limit %j and rotation %j as %i and %i", (limit, days, expectedLimit, expectedDays) => {
    if (limit) window.localStorage.setItem("seo-lighthouse-url-limit", limit);
    if (days) window.localStorage.setItem("seo-lighthouse-rotation-days", days);
    expect([readUrlLimit(), readRotationDays()]).toEqual([expectedLimit, expectedDays]);
  });

  it("keeps the last 1,000 results and reads an unreadable store as empty", () => {
    const many = Array.from({ length: 1001 }, (_, i) => ({ url: `${S}/${i}` }) as LighthouseResult);
    writeResults(many);
    const kept = readResults();
    expect(kept).toHaveLength(1000);
    expect(kept[0]?.url).toBe(`${S}/1`);
    window.localStorage.setItem(LOCAL_LIGHTHOUSE_RESULTS_KEY, "{not json");
    expect(readResults()).toEqual([]);
  });

  it("builds a result and its insights from the core's answer", () => {
    const audits: Record<string, unknown> = {
      "largest-contentful-paint": { numericValue: 3100 },
      "cumulative-layout-shift": { numericValue: 0.12 },
      "first-contentful-paint": { numericValue: 900 },
      "render-blocking": { id: "render-blocking", title: "Eliminate render-blocking resources", score: 0.2, displayValue: "Est 300 ms", description: `See [the guide](https://x.test/guide) and ${"z".repeat(400)}` },
      passing: { id: "passing", title: "Fine", score: 0.95 },
      info: { id: "info", title: "Informative", score: 0, scoreDisplayMode: "informative" },
      na: { id: "na", title: "N/A", score: 0, scoreDisplayMode: "notApplicable" },
      untitled: { id: "untitled", score: 0.1 },
      textScore: { id: "textScore", title: "Text", score: "0.1" },
    };
    for (let i = 0; i < 14; i += 1) audits[`a${i}`] = { id: `a${i}`, title: `Audit ${i}`, score: 0.3 + i / 100 };
    const insights = insightsOf(audits);
    expect(insights).toHaveLength(12);
    expect(insights[0]).toEqual({ id: "render-blocking", title: "Eliminate render-blocking resources", displayValue: "Est 300 ms", score: 0.2, description: expect.stringMatching(/^See the guide and z+$/) });
    expect(insights[0]?.description).toHaveLength(320);
    expect(insights.map((i) => i.id)).not.toContain("a13");

    const answer = { lighthouseResult: { categories: { performance: { score: 0.874 } }, audits }, reportId: 7, cached: true, generatedAt: "2026-12-16 10:20:30" };
    const result = resultOf("p1", `${S}/`, answer);
    expect(result).toMatchObject({ projectId: "p1", strategy: "mobile", performance: 87, lcp: 3100, cls: 0.12, inp: 0, fcp: 900, crux: "LOCAL_LAB", reportId: 7, cached: true, runAt: "2026-12-16T10:20:30.000Z" });
    expect(resultOf("p1", `${S}/`, { lighthouseResult: {} })).toMatchObject({ performance: 0, lcp: 0, cached: false });
    expect(resultOf("p1", `${S}/`, { lighthouseResult: {} })).not.toHaveProperty("reportId");
  });
});

describe("batch failure text", () => {
  it.each([
    [
      "Local Lighthouse runner is unavailable at http://localhost:18081: connection refused",
      "Local Lighthouse runner is unavailable at http://localhost:18081: connection refused. Partial results were saved (0/5). " +
        "The local renderer service is not answering: it may still be starting, or it stopped. Retry once it answers, or start it again.",
    ],
    // A refused address names its own cause; the renderer is not the problem.
    [
      "Private, local and special-use destinations are not allowed. To use a site on your own machine or network, allow it for this project in Site Crawl's crawl options.",
      "Private, local and special-use destinations are not allowed. To use a site on your own machine or network, allow it for this project in Site Crawl's crawl options. Partial results were saved (0/5).",
    ],
    ["Local Lighthouse test failed (500 Internal Server Error): boom", "Local Lighthouse test failed (500 Internal Server Error): boom. Partial results were saved (0/5)."],
  ])("%s", (message, text) => {
    expect(batchFailureText(message, 0, 5)).toBe(text);
  });
});

describe("batch run", () => {
  const answer = (lcp: number, score: number) => ({ lighthouseResult: { categories: { performance: { score } }, audits: { "largest-contentful-paint": { numericValue: lcp } } }, reportId: 1, cached: false });

  it("stops at a failing test, keeps the results before it and sends findings for them", async () => {
    writeResults([{ url: `${S}/old`, projectId: "p1" } as LighthouseResult]);
    let n = 0;
    const core = scriptedCore({
      run_local_lighthouse: () => {
        n += 1;
        if (n === 3) throw "Local Lighthouse runner is unavailable at http://localhost:18081: connection refused";
        return n === 1 ? answer(3000, 0.95) : answer(1200, 0.5);
      },
      sync_analysis_findings: () => null,
    });
    let error = "";
    const seen: number[] = [];
    const unsubscribeProbe = subscribeLighthouseJob((s) => seen.push(s.done));
    const ran = await runLighthouseBatch("p1", u("/1", "/2", "/3", "/4", "/5"), { setError: (t) => (error = t) });
    unsubscribeProbe();
    expect(ran).toBe(true);
    expect(core.count("run_local_lighthouse")).toBe(3);
    expect(readResults().map((r) => r.url)).toEqual(u("/old", "/1", "/2"));
    expect(error).toBe(
      "Local Lighthouse runner is unavailable at http://localhost:18081: connection refused. Partial results were saved (2/5). " +
        "The local renderer service is not answering: it may still be starting, or it stopped. Retry once it answers, or start it again.",
    );
    const findings = core.last("sync_analysis_findings")?.findings as { name: string; urls: string[] }[];
    expect(findings.map((f) => [f.name, f.urls])).toEqual([
      ["Low Lighthouse performance score", u("/2")],
      ["Slow Largest Contentful Paint", u("/1")],
      ["Poor Interaction to Next Paint", []],
      ["Layout instability", []],
    ]);
    expect(jobState()).toEqual({ running: false, projectId: "p1", done: 2, total: 5, activeUrl: "" });
    expect(seen).toContain(2);
  });

  it("does nothing while another batch holds the window's job, or for an empty list", async () => {
    const core = scriptedCore({ run_local_lighthouse: () => answer(1000, 1) });
    expect(await runLighthouseBatch("p1", [])).toBe(false);
    updateLighthouseJob({ running: true, projectId: "p2" });
    expect(await runLighthouseBatch("p1", u("/1"))).toBe(false);
    expect(core.count("run_local_lighthouse")).toBe(0);
    expect(jobState().projectId).toBe("p2");
  });
});
