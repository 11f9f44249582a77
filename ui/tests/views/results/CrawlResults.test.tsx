import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { CrawlResults, type ResultsCrawl } from "../../../src/views/results/CrawlResults";
import type { SavedSegment } from "../../../src/views/results/results";
import { scriptedCore, type Handler } from "../crawl/scriptedCore";

const row = (i: number, extra: Record<string, unknown> = {}) => ({
  url: `https://site.test/p${i}`, status: 200, contentType: "text/html", title: `Page ${i}`, h1: "H", canonical: "", contentHash: `h${i}`,
  indexability: "Indexable", wordCount: 300, depth: 1, inlinks: 2, issues: {}, audit: {}, ...extra,
});

const facets = {
  tabCounts: { Internal: 100000, H1: 90000 },
  tabIssueCounts: { H1: 1200 },
  issueSummaries: { H1: [{ label: "Missing H1", count: 800 }, { label: "Multiple H1", count: 400 }] },
};
const crawls: ResultsCrawl[] = [
  { id: 2, urlCount: 100000, createdAt: "2026-12-15 10:00:00", facets },
  { id: 1, urlCount: 100000, createdAt: "2026-12-14 10:00:00", facets },
];

function mount(handlers: Record<string, Handler>, segments: SavedSegment[] = [], listed: ResultsCrawl[] = crawls) {
  const core = scriptedCore({
    load_crawl_page: (args) => ({ rows: Array.from({ length: Number(args.limit) }, (_, i) => row(Number(args.offset) + i)), total: 100000 }),
    ...handlers,
  });
  const props = {
    projectId: "p1", crawls: listed, selectedCrawl: "2", crawling: false, liveRows: [], liveTotal: 0,
    onPage: () => undefined, onOpenRow: () => undefined, schemas: [], setError: () => undefined,
  };
  const view = render(<CrawlResults {...props} segments={segments} />);
  return {
    core,
    rerender: (next: SavedSegment[], selectedCrawl = "2") => view.rerender(<CrawlResults {...props} selectedCrawl={selectedCrawl} segments={next} />),
  };
}

beforeEach(() => {
  sessionStorage.clear();
  clearRequestCache();
});

afterEach(() => {
  cleanup();
  setTransport(undefined);
});

describe("crawl results browser", () => {
  it("starts on Internal for an unknown handed-over tab and removes the key", async () => {
    sessionStorage.setItem("crawl-review-tab", "Bogus");
    const { core } = mount({});
    await screen.findByText("https://site.test/p0");
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Internal");
    expect(sessionStorage.getItem("crawl-review-tab")).toBeNull();
    expect(core.last("load_crawl_page")).toMatchObject({ crawlId: 2, tab: "Internal", issueFilter: "all", offset: 0, limit: 10 });
  });

  it("shows tab counts and the issue breakdown from the facets; choosing an issue sends its filter", async () => {
    const { core } = mount({});
    fireEvent.click(screen.getByRole("tab", { name: /^H1/ }));
    expect(screen.getByLabelText("1200 URLs with issues")).toBeTruthy();
    const breakdown = screen.getByLabelText("H1 issue breakdown");
    expect(within(breakdown).getByText("2 issue types detected")).toBeTruthy();
    fireEvent.click(within(breakdown).getByRole("button", { name: "Missing H1 800" }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ tab: "H1", issueFilter: "Missing H1", offset: 0 }));
  });

  it("sorting the detail column asks for sort detail; a search returns to page 1", async () => {
    const { core } = mount({});
    await screen.findByText("https://site.test/p0");
    fireEvent.click(screen.getByRole("button", { name: /next/i }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ offset: 10 }));
    fireEvent.click(screen.getByRole("button", { name: "Sort by Title" }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ sort: "detail", offset: 0 }));
    fireEvent.click(screen.getByRole("button", { name: /next/i }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ offset: 10 }));
    fireEvent.change(screen.getByLabelText("Search internal…"), { target: { value: "blog" } });
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ query: "blog", offset: 0, sort: "detail" }));
  });

  it("choosing another crawl starts it on its first page", async () => {
    const { core, rerender } = mount({});
    await screen.findByText("https://site.test/p0");
    fireEvent.click(screen.getByRole("button", { name: /next/i }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ crawlId: 2, offset: 10 }));
    rerender([], "1");
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ crawlId: 1, offset: 0 }));
  });

  it("a deleted active segment returns the table to all resources", async () => {
    const blog = { id: 3, projectId: "p1", name: "Blog", field: "url", operator: "contains", value: "/p1", position: 0 };
    const { core, rerender } = mount({}, [blog]);
    await screen.findByText("https://site.test/p0");
    fireEvent.click(screen.getByRole("button", { name: "Crawl segment" }));
    fireEvent.click(screen.getByRole("option", { name: /Blog/ }));
    // The core pages the whole tab; the saved segment filters the loaded page only.
    await waitFor(() => expect(screen.queryByText("https://site.test/p0")).toBeNull());
    expect(screen.getByText("https://site.test/p1")).toBeTruthy();
    expect(core.last("load_crawl_page")).toMatchObject({ segment: "custom-3" });
    rerender([]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Crawl segment" }).textContent).toBe("All resources"));
  });

  it("compares with a baseline in the core: one changed title is 0 Added, 0 Removed, 1 Changed", async () => {
    // The crawl on screen against the chosen baseline; the rows never come into the page.
    const { core } = mount({ compare_crawls: (args) => (args.crawlId === 2 && args.baselineId === 1 ? { added: 0, removed: 0, changed: 1 } : null) });
    fireEvent.click(screen.getByRole("button", { name: "Comparison crawl" }));
    fireEvent.click(screen.getByRole("option", { name: /100000 URLs/ }));
    expect(await screen.findByText("1 Changed")).toBeTruthy();
    expect(screen.getByText("0 Added")).toBeTruthy();
    expect(screen.getByText("0 Removed")).toBeTruthy();
    expect(core.count("load_crawl")).toBe(0);
  });

  it("Internal counts the crawl's issues; All issues lists the tab's rows with an issue; plurals and the detail heading", async () => {
    const one = {
      tabCounts: { Internal: 40, "Issue Pages": 7, "Page Titles": 40, H1: 30 },
      tabIssueCounts: { H1: 1, "Issue Pages": 7 },
      issueCount: 7,
      issueSummaries: { H1: [{ label: "Missing H1", count: 1 }], "Issue Pages": [{ label: "H1: Missing H1", count: 1 }, { label: "Duplicates: Exact duplicate", count: 6 }] },
    };
    const { core } = mount({}, [], [{ id: 2, urlCount: 40, createdAt: "2026-12-15 10:00:00", facets: one }]);
    await screen.findByText("https://site.test/p0");
    // Internal: the counter's 7, the crawl's two issue types, only the filter that Internal can apply.
    const internal = screen.getByLabelText("Internal issue breakdown");
    expect(within(internal).getByText("7 URLs with issues")).toBeTruthy();
    expect(within(internal).getByText("2 issue types detected")).toBeTruthy();
    expect(within(internal).getAllByRole("button").map((b) => b.textContent)).toEqual(["All issues 7"]);
    expect(within(screen.getByRole("tab", { name: /^Internal/ })).getByLabelText("7 URLs with issues")).toBeTruthy();
    fireEvent.click(within(internal).getByRole("button", { name: "All issues 7" }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ tab: "Internal", issueFilter: "any-issue", offset: 0 }));

    const headings: Record<string, string> = { Internal: "Title", "Issue Pages": "Title", "Page Titles": "Title", H1: "H1" };
    for (const [tab, heading] of Object.entries(headings)) {
      fireEvent.click(screen.getByRole("tab", { name: new RegExp(`^${tab}`) }));
      expect(screen.getByRole("button", { name: `Sort by ${heading}` })).toBeTruthy();
    }
    // The H1 tab: one URL, one type, in the same words as any other count.
    const h1 = screen.getByLabelText("H1 issue breakdown");
    expect(within(h1).getByText("1 URLs with issues")).toBeTruthy();
    expect(within(h1).getByText("1 issue types detected")).toBeTruthy();
    expect(within(screen.getByRole("tab", { name: /^H1/ })).getByLabelText("1 URLs with issues")).toBeTruthy();
    fireEvent.click(within(h1).getByRole("button", { name: "All issues 1" }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ tab: "H1", issueFilter: "any-issue" }));
    fireEvent.click(within(h1).getByRole("button", { name: "Missing H1 1" }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ tab: "H1", issueFilter: "Missing H1" }));
  });

  it("a current-table export pages every row of the table's request, not the page on screen", async () => {
    const total = 1001;
    let written = "";
    const core = scriptedCore({
      load_crawl_page: (args) => ({
        rows: Array.from({ length: Math.max(0, Math.min(Number(args.limit), total - Number(args.offset))) }, (_, i) => row(Number(args.offset) + i)),
        total,
      }),
      load_project_export_settings: () => ({ saveToDirectory: false, directory: "" }),
      save_export_file: (args) => {
        written = String(args.content);
        return "/tmp/out.csv";
      },
    });
    render(
      <CrawlResults projectId="p1" crawls={crawls} selectedCrawl="2" crawling={false} liveRows={[]} liveTotal={0} onPage={() => undefined}
        onOpenRow={() => undefined} segments={[]} schemas={[]} setError={() => undefined} />,
    );
    await screen.findByText("https://site.test/p0");
    fireEvent.click(screen.getByRole("tab", { name: /^H1/ }));
    fireEvent.click(within(screen.getByLabelText("H1 issue breakdown")).getByRole("button", { name: "Missing H1 800" }));
    fireEvent.change(screen.getByLabelText("Search h1…"), { target: { value: "blog" } });
    fireEvent.click(screen.getByRole("button", { name: "Sort by Depth" }));
    await waitFor(() => expect(core.last("load_crawl_page")).toMatchObject({ sort: "depth", query: "blog" }), { timeout: 10000 });
    const before = core.count("load_crawl_page");
    fireEvent.click(screen.getByRole("button", { name: /^Bulk export$/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: /CSV/ }));
    await waitFor(() => expect(written).not.toBe(""), { timeout: 10000 });
    const pages = core.calls.slice(before).filter((c) => c.command === "load_crawl_page").map((c) => c.args);
    const same = { crawlId: 2, tab: "H1", issueFilter: "Missing H1", query: "blog", sort: "depth", direction: "asc", segment: "all", limit: 500 };
    expect(pages).toEqual([0, 500, 1000].map((offset) => ({ ...same, offset })));
    const lines = written.trim().split("\n");
    expect(lines).toHaveLength(total + 1);
    expect(lines[total]).toContain("https://site.test/p1000");
  });

  it("a redirects export on a crawl without 3xx shows its no-evidence message and writes nothing", async () => {
    let error = "";
    const core = scriptedCore({
      load_crawl_page: () => ({ rows: [row(0)], total: 1 }),
      load_crawl: () => [row(0)],
    });
    render(
      <CrawlResults projectId="p1" crawls={crawls} selectedCrawl="2" crawling={false} liveRows={[]} liveTotal={0} onPage={() => undefined}
        onOpenRow={() => undefined} segments={[]} schemas={[]} setError={(m) => { error = m; }} />,
    );
    await screen.findByText("https://site.test/p0");
    fireEvent.click(screen.getByRole("button", { name: "Bulk export report" }));
    fireEvent.click(screen.getByRole("option", { name: /Redirects/ }));
    fireEvent.click(screen.getByRole("button", { name: /^Bulk export$/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: /CSV/ }));
    await waitFor(() => expect(error).toBe("No evidence is available for the selected redirects export."));
    expect(core.count("save_export_file") + core.count("export_analysis_file")).toBe(0);
  });
});
