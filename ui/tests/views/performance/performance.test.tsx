import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { crawlPagesOf, writeResults, type LighthouseResult } from "../../../src/views/lighthouse/lighthouse";
import { PerformanceView } from "../../../src/views/performance/PerformanceView";
import { VitalsDistributionChart } from "../../../src/views/performance/VitalsDistributionChart";
import {
  CHART_METRICS,
  latestResults,
  legendNote,
  linePieces,
  meansOf,
  pageTypeOf,
  passesAssessment,
  projectResults,
  shortPath,
  vitalRating,
  yAt,
} from "../../../src/views/performance/performance";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

const S = "https://s.test";
const result = (path: string, extra: Partial<LighthouseResult> = {}): LighthouseResult => ({
  projectId: "p1",
  url: `${S}${path}`,
  strategy: "mobile",
  performance: 95,
  lcp: 2000,
  cls: 0.05,
  inp: 150,
  fcp: 800,
  crux: "LOCAL_LAB",
  runAt: "2026-12-10T10:00:00.000Z",
  insights: [],
  cached: false,
  ...extra,
});
const [LCP, INP, CLS] = CHART_METRICS as [(typeof CHART_METRICS)[number], (typeof CHART_METRICS)[number], (typeof CHART_METRICS)[number]];

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  cleanup();
  setTransport(undefined);
  delete window.__seoLighthouseJob;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("ratings", () => {
  it.each([
    ["LCP 2.5 s", 2.5, 2.5, 4, true, "Good"],
    ["LCP 2.6 s", 2.6, 2.5, 4, true, "Needs improvement"],
    ["LCP 4 s", 4, 2.5, 4, true, "Needs improvement"],
    ["LCP 4.1 s", 4.1, 2.5, 4, true, "Poor"],
    ["score 90", 90, 90, 50, false, "Good"],
    ["score 89", 89, 90, 50, false, "Needs improvement"],
    ["score 50", 50, 90, 50, false, "Needs improvement"],
    ["score 49", 49, 90, 50, false, "Poor"],
    ["INP 200", 200, 200, 500, true, "Good"],
    ["INP 501", 501, 200, 500, true, "Poor"],
    ["CLS 0.1", 0.1, 0.1, 0.25, true, "Good"],
    ["CLS 0.25", 0.25, 0.1, 0.25, true, "Needs improvement"],
    ["CLS 0.26", 0.26, 0.1, 0.25, true, "Poor"],
  ])("%s is %s", (_name, value, good, poor, lower, expected) => {
    expect(vitalRating(value, good, poor, lower)).toBe(expected);
  });

  it.each([
    [{ lcp: 2500, inp: 0, cls: 0.1 }, true],
    [{ lcp: 2501, inp: 0, cls: 0.1 }, false],
    [{ lcp: 1000, inp: 201, cls: 0 }, false],
    [{ lcp: 1000, inp: 200, cls: 0.11 }, false],
  ])("assessment of %o passes: %s", (values, passes) => {
    expect(passesAssessment(result("/", values))).toBe(passes);
  });

  it("means INP over non-zero values only, and says nothing without any", () => {
    const means = meansOf([result("/a", { inp: 0, performance: 88 }), result("/b", { inp: 300, performance: 91 })]);
    expect(means).toMatchObject({ performance: 90, inp: 300, passing: 1 });
    expect(meansOf([result("/a", { inp: 0 })]).inp).toBeNull();
  });

  it.each([
    ["https://s.test/", "Homepage"],
    ["https://s.test/blog/x", "Article"],
    ["https://s.test/categories/x", "Category"],
    ["https://s.test/skills", "Category"],
    ["https://s.test/Blog", "Page"],
    ["not a url", "Page"],
  ])("%s is a %s page", (url, type) => expect(pageTypeOf(url)).toBe(type));
});

describe("which results belong to the view", () => {
  it("keeps this project's mobile results and stray ones of its indexable pages, newest first, one per page", () => {
    const rows = crawlPagesOf([
      { url: `${S}/mine/`, contentType: "text/html", indexability: "Indexable" },
      { url: `${S}/stray`, contentType: "text/html", indexability: "Non-Indexable" },
    ]);
    const list = projectResults(
      [
        result("/a", { runAt: "2026-12-01T00:00:00Z" }),
        result("/a", { runAt: "2026-12-05T00:00:00Z", reportId: 2 }),
        result("/other", { projectId: "p2" }),
        result("/mine", { projectId: undefined, runAt: "" }),
        result("/stray", { projectId: undefined }),
        result("/desktop", { strategy: "desktop" }),
      ],
      "p1",
      rows,
    );
    expect(list.map((r) => [r.url, r.runAt])).toEqual([
      [`${S}/a`, "2026-12-05T00:00:00Z"],
      [`${S}/a`, "2026-12-01T00:00:00Z"],
      [`${S}/mine`, ""],
    ]);
    expect(latestResults(list).map((r) => r.reportId)).toEqual([2, undefined]);
  });
});

describe("distribution chart", () => {
  it("draws ratios to the threshold, clamped at 2×, and breaks lines at missing values", () => {
    expect(yAt(3)).toBe(yAt(2));
    expect(yAt(2)).toBe(15);
    expect(yAt(1)).toBe(65.5);
    const list = [result("/1", { lcp: 7500, inp: 100 }), result("/2", { lcp: 2500, inp: 0 }), result("/3", { inp: 400 }), result("/4", { inp: 200 })];
    expect(linePieces(list, LCP)[0]?.map((p) => p.y)).toEqual([15, 65.5, yAt(0.8), yAt(0.8)]);
    expect(linePieces(list, INP).map((piece) => piece.map((p) => p.x))).toEqual([[48], [48 + (2 * 564) / 3, 612]]);
    // CLS 0 is a value, not a gap.
    expect(linePieces([result("/1", { cls: 0 }), result("/2", { cls: Number.NaN })], CLS)).toEqual([[{ x: 48, y: 116 }]]);
  });

  it.each([
    ["no drawable value", [result("/1", { inp: 0 }), result("/2", { inp: 0 })], INP, { kind: "unavailable", text: "No lab data" }],
    ["values within 1 ms", [result("/1", { inp: 120.4 }), result("/2", { inp: 121 })], INP, { kind: "flat", text: "Stable 120" }],
    ["CLS within 0.0005", [result("/1", { cls: 0.0501 }), result("/2", { cls: 0.0504 })], CLS, { kind: "flat", text: "Stable 0.050" }],
    ["one value", [result("/1")], LCP, null],
    ["spread values", [result("/1", { lcp: 1000 }), result("/2", { lcp: 3000 })], LCP, null],
  ])("legend with %s", (_name, list, metric, note) => {
    expect(legendNote(list, metric)).toEqual(note);
  });

  it("centres a single test, dates it, and shows a focused page's values in its tooltip", () => {
    const path = `/${"x".repeat(59)}`;
    expect(shortPath(`${S}${path}`)).toBe(`${path.slice(0, 47)}…`);
    const { container } = render(<VitalsDistributionChart results={[result(path, { inp: 0 })]} />);
    expect(screen.getByText("Selected test")).toBeTruthy();
    expect(screen.getByText(new Date("2026-12-10T10:00:00.000Z").toLocaleDateString())).toBeTruthy();
    const zone = screen.getByRole("button", { name: `${S}${path}: LCP 2.00 seconds, INP no lab data, CLS 0.050` });
    expect(zone.getAttribute("x")).toBe(String(330 - 282));
    fireEvent.focus(zone);
    expect(screen.getByText(`${path.slice(0, 47)}…`)).toBeTruthy();
    expect(screen.getByText("INP: No lab data")).toBeTruthy();
    expect(container.querySelectorAll(".vitals-active circle")).toHaveLength(2);
  });
});

describe("the view", () => {
  beforeEach(() => clearRequestCache());
  const HOME = [{ url: `${S}/`, contentType: "text/html", indexability: "Indexable", depth: 0 }];
  // The newest crawl (id 5) answered a page at a time, as the core pages it.
  function mount(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}, rows: Record<string, unknown>[] = HOME) {
    fakeService({ "GET /projects": () => ({ status: 200, body: [{ id: "p1", name: "Site" }] }) });
    return scriptedCore({
      load_selected_project: () => "p1",
      list_crawl_views: () => [{ id: 5, urlCount: rows.length }, { id: 2, urlCount: 1 }],
      load_crawl_page_members: ({ offset, limit }) => ({
        total: rows.length,
        rows: rows.slice(Number(offset), Number(offset) + Number(limit)),
      }),
      load_project_google_properties: () => ({ gscProperty: "", ga4Property: "" }),
      ...extra,
    });
  }

  it("reads the newest crawl a page at a time with the members the selection needs, once per crawl", async () => {
    const rows = Array.from({ length: 1203 }, (_, i) => ({
      url: `${S}/p${i}`,
      contentType: "text/html",
      indexability: i % 3 === 0 ? "Non-Indexable" : "Indexable",
      depth: 1,
    }));
    const core = mount({}, rows);
    const { unmount } = render(<PerformanceView />);
    expect(await screen.findByText(/Latest crawl: 802 indexable URLs\./)).toBeTruthy();
    const pages = core.calls.filter((c) => c.command === "load_crawl_page_members").map((c) => c.args);
    expect(pages.map((a) => [a.crawlId, a.offset, a.members])).toEqual([0, 500, 1000].map((o) => [5, o, "url,contentType,indexability,depth"]));
    expect(core.count("load_latest_crawl")).toBe(0);
    unmount();
    render(<PerformanceView />);
    expect(await screen.findByText(/Latest crawl: 802 indexable URLs\./)).toBeTruthy();
    expect(core.count("load_crawl_page_members")).toBe(3);
  });

  it("shows the newest test of a page once in the table, each saved test in the chart select, and exports the report", async () => {
    const now = new Date().toISOString();
    writeResults([
      result("/", { reportId: 4, runAt: "2026-12-01T08:00:00Z", performance: 40 }),
      result("/", { reportId: 9, runAt: now, cached: true, performance: 97 }),
    ]);
    const core = mount({
      load_local_lighthouse_report: () => "<html>report</html>",
      load_project_export_settings: () => ({ saveToDirectory: false }),
      save_export_file: () => "/tmp/site-lighthouse.html",
    });
    render(<PerformanceView />);
    const table = await screen.findByRole("table");
    // The newest test's row, once the saved tests are read (the table shows before them).
    await waitFor(() => expect(within(table).getByText("97")).toBeTruthy());
    expect(within(table).getAllByRole("row")).toHaveLength(2);
    expect(within(table).getByText("LOCAL LAB · CACHED")).toBeTruthy();
    expect(screen.getByText("1 of 1 URLs pass")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Limit chart to a saved test" }));
    expect(screen.getAllByRole("option")).toHaveLength(3);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

    fireEvent.click(within(table).getByRole("button", { name: "View details" }));
    const dialog = await screen.findByRole("dialog", { name: "Performance report" });
    expect(within(dialog).getByText("LOCAL LIGHTHOUSE · MOBILE · CACHED")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Export full Lighthouse HTML" }));
    await waitFor(() => expect(core.count("save_export_file")).toBe(1));
    expect(core.last("load_local_lighthouse_report")).toEqual({ reportId: 9 });
    expect(core.last("save_export_file")).toMatchObject({ content: "<html>report</html>", fileName: expect.stringMatching(/^site-lighthouse-\d+\.html$/) });
    fireEvent.click(within(dialog).getByRole("button", { name: "Close Lighthouse report" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("runs the daily test of the selection's untested pages once, and says when nothing is stored", async () => {
    const core = mount({ run_local_lighthouse: () => ({ lighthouseResult: { categories: { performance: { score: 0.42 } } }, reportId: 3 }), sync_analysis_findings: () => null });
    render(<PerformanceView />);
    expect(screen.getByText("No local Lighthouse evidence has been collected yet.")).toBeTruthy();
    await waitFor(() => expect(core.count("sync_analysis_findings")).toBe(1));
    expect(core.last("run_local_lighthouse")).toEqual({ projectId: "p1", url: `${S}/`, force: false });
    expect(await screen.findByText("42")).toBeTruthy();
    expect(screen.getByText("Poor 1", { exact: false })).toBeTruthy();
    expect(core.count("run_local_lighthouse")).toBe(1);
  });
});
