import { describe, expect, it } from "vitest";
import {
  compareCrawls,
  crawlLabel,
  detailLabel,
  emptyText,
  initialTableState,
  issueBreakdown,
  nextTableState,
  pageRequest,
  rowHasIssues,
  tabDetail,
  tabStrip,
  takeReviewHandover,
  visibleRows,
  type Row,
} from "../../../src/views/results/results";

function memoryStorage(values: Record<string, string>) {
  const store = new Map(Object.entries(values));
  return {
    store,
    getItem: (k: string) => store.get(k) ?? null,
    removeItem: (k: string) => void store.delete(k),
  };
}

const page: Row = {
  url: "https://a.test/",
  status: 200,
  contentType: "text/html; charset=utf-8",
  title: "Home",
  h1: "Welcome",
  canonical: "https://a.test/",
  contentHash: "abc",
  wordCount: 150,
  depth: 0,
  indexability: "Indexable",
  issues: {},
  audit: {},
};

describe("session handover", () => {
  it("starts on Internal for an unknown tab and removes every key", () => {
    const storage = memoryStorage({ "crawl-review-tab": "Bogus", "crawl-review-focus": "thin-content" });
    expect(takeReviewHandover(storage)).toEqual({ tab: "Internal", issue: "all", focus: "thin-content", focusTitle: "" });
    expect(storage.store.size).toBe(0);
  });

  it("takes the tab, title and issue another view left", () => {
    const storage = memoryStorage({ "crawl-review-tab": "Issue Pages", "crawl-review-title": "H1: Missing", "crawl-review-issue": "H1: Missing" });
    expect(takeReviewHandover(storage)).toMatchObject({ tab: "Issue Pages", issue: "H1: Missing", focusTitle: "H1: Missing" });
  });

  it("treats a storage that refuses access as empty", () => {
    const refusing = { getItem: () => { throw new Error("denied"); }, removeItem: () => undefined };
    expect(takeReviewHandover(refusing).tab).toBe("Internal");
  });
});

describe("tabs and issue breakdown from the facets", () => {
  const facets = {
    tabCounts: { Internal: 100000, H1: 90000 },
    tabIssueCounts: { H1: 1200 },
    issueSummaries: { H1: [{ label: "Missing H1", count: 800 }, { label: "Multiple H1", count: 400 }] },
  };

  it("lists all 24 tabs in order with counts, 0 where the facets are silent", () => {
    const strip = tabStrip(facets);
    expect(strip).toHaveLength(24);
    expect(strip[0]).toEqual({ tab: "Internal", count: 100000, issues: 0 });
    expect(strip.find((t) => t.tab === "H1")).toEqual({ tab: "H1", count: 90000, issues: 1200 });
    expect(strip[23]?.tab).toBe("Custom Extraction");
  });

  it("keeps the stored order of issue types", () => {
    const types = [{ label: "Missing H1", count: 800 }, { label: "Multiple H1", count: 400 }];
    expect(issueBreakdown(facets, "H1")).toEqual({ affected: 1200, types, filters: types });
    expect(issueBreakdown(facets, "Security")).toEqual({ affected: 0, types: [], filters: [] });
    expect(issueBreakdown(null, "H1")).toEqual({ affected: 0, types: [], filters: [] });
  });

  it("Internal counts the crawl's rows with an issue and its issue types, with no label filters of its own", () => {
    const types = [{ label: "H1: Missing H1", count: 800 }];
    const crawl = { ...facets, issueCount: 1500, issueSummaries: { ...facets.issueSummaries, "Issue Pages": types } };
    expect(issueBreakdown(crawl, "Internal")).toEqual({ affected: 1500, types, filters: [] });
    expect(tabStrip(crawl)[0]).toEqual({ tab: "Internal", count: 100000, issues: 1500 });
  });
});

describe("table state", () => {
  const start = initialTableState({ tab: "H1", issue: "Missing H1", focus: "deep-pages", focusTitle: "Deep" });

  it("a search and a stored sort reset to page 1; a sort while crawling keeps the page", () => {
    const on3 = { ...start, page: 3 };
    expect(nextTableState(on3, { kind: "query", query: "blog" })).toMatchObject({ query: "blog", page: 1 });
    expect(nextTableState(on3, { kind: "sort", sort: "detail", direction: "desc", crawling: false })).toMatchObject({ sort: "detail", page: 1 });
    expect(nextTableState(on3, { kind: "sort", sort: "depth", direction: "asc", crawling: true }).page).toBe(3);
  });

  it("a tab change keeps segment and query but drops the issue filter and the focus", () => {
    const s = { ...start, segment: "html", query: "x", page: 4 };
    expect(nextTableState(s, { kind: "tab", tab: "Links" })).toMatchObject({
      tab: "Links", segment: "html", query: "x", issueFilter: "all", focus: "", focusTitle: "", page: 1,
    });
  });

  it("deleting the active saved segment returns to all resources", () => {
    const s = { ...start, segment: "custom-3" };
    expect(nextTableState(s, { kind: "segment-deleted", id: 3 }).segment).toBe("all");
    expect(nextTableState(s, { kind: "segment-deleted", id: 4 }).segment).toBe("custom-3");
  });

  it("asks the core for the page in view, the detail column by its id", () => {
    const s = nextTableState({ ...start, page: 3, pageSize: 100 }, { kind: "sort", sort: "detail", direction: "asc", crawling: false });
    expect(pageRequest(7, { ...s, page: 3 })).toEqual({
      crawlId: 7, tab: "H1", issueFilter: "Missing H1", query: "", sort: "detail", direction: "asc", segment: "all", offset: 200, limit: 100,
    });
  });
});

describe("detail column", () => {
  it.each([
    ["Response Codes", { ...page, responseTimeMs: 42 }, "200 · text/html; charset=utf-8 · 42ms"],
    ["Content", { ...page, contentHash: "" }, "150 words · hash —"],
    ["Duplicates", page, "Exact duplicate · hash abc"],
    ["Duplicates", { ...page, issues: { Duplicates: ["Near duplicate", "Same title"] } }, "Near duplicate · Same title · hash abc"],
    ["Directives", { ...page, robots: "noindex", xRobotsTag: "nofollow" }, "noindex · nofollow"],
    ["Directives", page, "Indexable"],
    ["Hreflang", { ...page, hreflangCount: 2 }, "2 valid alternates"],
    ["Structured Data", { ...page, audit: { structuredDataIssues: ["Bad JSON-LD"] } }, "Bad JSON-LD"],
    ["Security", page, ""],
    ["Delivery", { ...page, sizeBytes: 10, carbonEstimateGrams: 0.123456 }, "No CDN evidence in response headers · 10 bytes · 0.1235 gCO2e estimated transfer"],
    ["Spelling & Grammar", { ...page, audit: { grammarIssues: ["teh"], grammarError: "Checker offline" } }, "Checker offline"],
    ["Custom Extraction", { ...page, customExtractions: { price: "9", sku: "" } }, "price: 9 · sku: —"],
    ["Links", { ...page, internalLinks: 3, externalLinks: 1 }, "0 in · 3 internal out · 1 external out"],
    ["Page Titles", page, "Home"],
  ])("%s", (tab, row, detail) => {
    expect(tabDetail(row, tab)).toBe(detail);
  });
});

describe("labels", () => {
  it.each([
    ["Internal", "Title"],
    ["Issue Pages", "Title"],
    ["Page Titles", "Title"],
    ["Meta Description", "Meta Description"],
    ["H1", "H1"],
  ])("the %s detail column is headed %s", (tab, label) => {
    expect(detailLabel(tab)).toBe(label);
  });

  it.each([
    [{ urlCount: 12 }, "12 URLs"],
    [{ urlCount: 12, partial: false }, "12 URLs"],
    [{ urlCount: 5, partial: true }, "5 URLs (partial)"],
  ])("crawl %#", (crawl, label) => {
    expect(crawlLabel(crawl)).toBe(label);
  });

  // A search that matches nothing under a chip is not a project without a crawl.
  it.each([
    [true, 0, "7", true, "Crawling…"],
    [false, 0, "7", true, "No results in Images match the search and filters."],
    [false, 0, "7", false, "No saved crawl for this project."],
    [false, 0, "", false, "Select a project on Overview first."],
  ])("the empty table while crawling %s with %i rows", (crawling, total, projectId, hasCrawl, text) => {
    expect(emptyText(crawling, total, "Images", projectId, hasCrawl)).toBe(text);
  });
});

describe("client filters and issues", () => {
  it.each([
    [page, false],
    [{ ...page, status: 301 }, true],
    [{ ...page, h1: "" }, true],
    [{ ...page, contentType: "image/png", title: "", h1: "" }, false],
    [{ ...page, issues: { "Issue Pages": ["x"] } }, false],
    [{ ...page, issues: { H1: ["Missing H1"] } }, true],
    [{ ...page, audit: { ampIssues: ["bad"] } }, true],
  ])("rowHasIssues %#", (row, expected) => {
    expect(rowHasIssues(row)).toBe(expected);
  });

  it("a custom segment filters only the loaded page; focus and the crawling issue filter apply too", () => {
    const rows = [page, { ...page, url: "https://a.test/blog/x", depth: 5 }, { ...page, url: "https://a.test/shop", issues: { H1: ["Missing H1"] } }];
    const segments = [{ id: 3, projectId: "p", name: "Blog", field: "url", operator: "contains", value: "/blog/", position: 0 }];
    const base = { crawling: false, tab: "H1", issueFilter: "all", focus: "", segment: "custom-3", segments };
    expect(visibleRows(rows, base).map((r) => r.url)).toEqual(["https://a.test/blog/x"]);
    expect(visibleRows(rows, { ...base, segment: "all", focus: "deep-pages" })).toHaveLength(1);
    expect(visibleRows(rows, { ...base, segment: "all", crawling: true, issueFilter: "Missing H1" }).map((r) => r.url)).toEqual(["https://a.test/shop"]);
    // While crawling, "any-issue" keeps the rows with an issue of the tab (of any tab on Internal).
    expect(visibleRows(rows, { ...base, segment: "all", crawling: true, issueFilter: "any-issue" }).map((r) => r.url)).toEqual(["https://a.test/shop"]);
    const withOther = [...rows, { ...page, url: "https://a.test/slow", issues: { Delivery: ["Slow response"] } }];
    expect(visibleRows(withOther, { ...base, segment: "all", crawling: true, tab: "Internal", issueFilter: "any-issue" }).map((r) => r.url)).toEqual([
      "https://a.test/shop",
      "https://a.test/slow",
    ]);
    // A stored page is already filtered by the core: the issue filter must not drop it again.
    expect(visibleRows(rows, { ...base, segment: "all", issueFilter: "Missing H1" })).toHaveLength(3);
  });
});

describe("comparison with a baseline", () => {
  it("counts one changed title among equal URLs", () => {
    const baseline = [page, { ...page, url: "https://a.test/b" }];
    const current = [page, { ...page, url: "https://a.test/b", title: "New" }];
    expect(compareCrawls(current, baseline)).toEqual({ added: 0, removed: 0, changed: 1 });
  });

  it("counts added and removed URLs", () => {
    expect(compareCrawls([page, { ...page, url: "https://a.test/new" }], [{ ...page, url: "https://a.test/old" }, page])).toEqual({ added: 1, removed: 1, changed: 0 });
  });
});
