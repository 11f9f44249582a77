import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { NOTICE_EVENT, type Notice } from "../../../src/frame/notices";
import { AIAnalysisView } from "../../../src/views/issues/AIAnalysisView";
import { scriptedCore, type Handler } from "../crawl/scriptedCore";

const row = (i: number, extra: Record<string, unknown> = {}) => ({
  url: `https://site.test/p${i}`, status: 200, contentType: "text/html", title: "A descriptive page title of forty chars",
  description: "A page description that is long enough to pass the snippet check, being over seventy.", h1: "H",
  canonical: "c", wordCount: 500, depth: 1, issues: {}, ...extra,
});
const stored = (id: string, extra: Record<string, unknown> = {}) => {
  const [issueClass, issueType] = id.split("::");
  return {
    id, title: issueType, detail: "Summary: Fix it here. Then verify. Evidence: crawl", impact: "High", confidence: "High", effort: "Low",
    count: 2, urls: ["https://site.test/p1", "https://site.test/p2"], priority: 300, lifecycle: "Persistent", issueClass, issueType,
    fixability: "Automatable", status: "active", ...extra,
  };
};

let notices: Notice[] = [];
const onNotice = (event: Event) => notices.push((event as CustomEvent<Notice>).detail);

function mount(handlers: Record<string, Handler>) {
  const core = scriptedCore({
    load_selected_project: () => "p1",
    get_crawl_job: () => null,
    load_crawl_page: (args) => {
      const offset = Number(args.offset);
      const total = Number(args.crawlId) === 2 ? 1200 : 10;
      return { rows: Array.from({ length: Math.min(Number(args.limit), total - offset) }, (_, i) => row(offset + i)), total };
    },
    ...handlers,
  });
  const navigate = vi.fn();
  render(<AIAnalysisView navigate={navigate} />);
  return { core, navigate };
}

const views = [
  { id: 2, startUrl: "https://site.test/", urlCount: 1200, createdAt: "2026-12-16 10:00:00", facets: {} },
  { id: 1, startUrl: "https://site.test/", urlCount: 10, createdAt: "2026-12-15 10:00:00", facets: {} },
];
type Group = ReturnType<typeof stored>;
// The core's answers for stored groups: the list comes without URL lists, each list on demand.
const groupsOf = (groups: () => Group[]): Record<string, Handler> => ({
  list_crawl_views: () => views,
  list_issue_groups: () => groups().map((g) => ({ ...g, urls: [] })),
  load_issue_group_urls: (args) => groups().find((g) => g.id === args.issueId)?.urls ?? [],
});

beforeEach(() => {
  sessionStorage.clear();
  clearRequestCache();
  notices = [];
  window.addEventListener(NOTICE_EVENT, onNotice);
});

afterEach(() => {
  cleanup();
  setTransport(undefined);
  window.removeEventListener(NOTICE_EVENT, onNotice);
});

describe("AI Analysis", () => {
  it("shows the stored groups as stored, reads both crawls a page at a time, and hides ignored groups until asked", async () => {
    const { core } = mount({
      ...groupsOf(() => [stored("H1::Missing H1", { priority: 7 }), stored("Page Titles::Gone", { status: "ignored", count: 40 })]),
    });
    const table = (await screen.findByRole("heading", { name: "Optimization backlog" })).closest("section") as HTMLElement;
    expect(within(table).getByText("Missing H1")).toBeTruthy();
    expect(within(table).getByText("7")).toBeTruthy();
    expect(within(table).getByText("Fix it here. Then verify.")).toBeTruthy();
    expect(within(table).queryByText("Gone")).toBeNull();
    expect(screen.getByText("Impact × confidence ÷ effort. Generated from 1,200 URLs and compared with the previous crawl.")).toBeTruthy();
    // 1,200 rows and 2 active occurrences: 100 - 2 / 6000 * 100 rounds to 100.
    expect(screen.getByText("technical score").closest(".metric-card")?.textContent).toContain("100");
    await waitFor(() => expect(screen.getByText(/1 ignored · 0 fixed since baseline/)).toBeTruthy());
    const pages = core.calls.filter((c) => c.command === "load_crawl_page").map((c) => [c.args.crawlId, c.args.offset, c.args.limit]);
    expect(pages).toEqual(expect.arrayContaining([[2, 0, 250], [2, 250, 250], [2, 500, 250], [2, 750, 250], [2, 1000, 250], [1, 0, 250]]));
    expect(pages).toHaveLength(6);

    fireEvent.click(screen.getByRole("button", { name: "Issue status" }));
    fireEvent.click(screen.getByRole("option", { name: "Ignored issues" }));
    expect(await within(table).findByText("Gone")).toBeTruthy();
    expect(within(table).getByText("Ignored")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Status: ignored ×" }));
    expect(within(table).queryByText("Gone")).toBeNull();
  });

  it("ignores through the core and shows the groups the core lists afterwards", async () => {
    let ignored = false;
    const { core } = mount({
      ...groupsOf(() => [stored("H1::Missing H1", { status: ignored ? "ignored" : "active" })]),
      set_issue_ignored: (args) => {
        ignored = Boolean(args.ignored);
        return null;
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Ignore issue" }));
    await screen.findByText("No issues in this view");
    expect(core.last("set_issue_ignored")).toEqual({ projectId: "p1", issueId: "H1::Missing H1", ignored: true });
    expect(notices.at(-1)).toMatchObject({ message: "Issue ignored and removed from the dashboard.", level: "success" });
  });

  it("retests one URL after another, stops at the first still detected and rebuilds the groups", async () => {
    const { core } = mount({
      ...groupsOf(() => [stored("H1::Missing H1")]),
      retest_crawl_url: (args) => row(1, { url: args.url, issues: { H1: ["Missing H1"] } }),
      finalize_crawl_retest: () => null,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Recheck" }));
    const dialog = await screen.findByRole("dialog", { name: "Missing H1" });
    await within(dialog).findByText("Not fixed globally");
    await within(dialog).findByRole("button", { name: "Run again" });
    expect(core.count("retest_crawl_url")).toBe(1);
    expect(core.last("retest_crawl_url")).toEqual({ projectId: "p1", crawlId: 2, url: "https://site.test/p1" });
    expect(core.last("load_issue_group_urls")).toEqual({ projectId: "p1", crawlId: 2, issueId: "H1::Missing H1" });
    expect(core.last("finalize_crawl_retest")).toEqual({ projectId: "p1", crawlId: 2 });
    expect(within(dialog).getByText("HTTP 200 · H1: Missing H1 is present in fresh crawl evidence.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close retest results" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a retest of a group the newest crawl lacks stops with a notice", async () => {
    let newer = false;
    mount({
      ...groupsOf(() => [stored("H1::Missing H1")]),
      list_crawl_views: () => (newer ? [{ ...views[0], id: 3 }, ...views] : views),
      list_issue_groups: (args) => (args.crawlId === 3 ? [stored("H1::Other")] : [stored("H1::Missing H1")]),
    });
    const button = await screen.findByRole("button", { name: "Recheck" });
    newer = true;
    fireEvent.click(button);
    await waitFor(() => expect(notices.at(-1)).toMatchObject({ message: "This issue is not present in the latest crawl.", level: "success" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens the affected pages in Site Crawl with the issue handed over", async () => {
    const { navigate } = mount(groupsOf(() => [stored("H1::Missing H1")]));
    fireEvent.click(await screen.findByRole("button", { name: "Open affected pages" }));
    expect(navigate).toHaveBeenCalledWith("Site Crawl");
    expect(sessionStorage.getItem("crawl-review-issue")).toBe("H1: Missing H1");
  });

  it("without a crawl offers to start one", async () => {
    const { navigate } = mount({ list_crawl_views: () => [] });
    fireEvent.click(await screen.findByRole("button", { name: "Start site crawl" }));
    expect(screen.getByRole("heading", { name: "No crawl evidence" })).toBeTruthy();
    expect(navigate).toHaveBeenCalledWith("Site Crawl");
  });

  it("a running crawl is analysed from its live rows against the newest stored crawl", async () => {
    mount({
      list_crawl_views: () => [views[1]],
      get_crawl_job: () => ({ state: "running", urlCount: 3 }),
      get_live_crawl_page: () => ({ rows: [0, 1, 2].map((i) => row(i, { issues: { Content: ["Low content"], "Issue Pages": ["Content: Low content"] } })), total: 3 }),
    });
    expect(await screen.findByRole("status")).toHaveProperty("textContent", expect.stringContaining("3 collected URLs · crawl running."));
    expect(screen.getByText("Low content")).toBeTruthy();
    expect(screen.getByText("New")).toBeTruthy();
  });
});
