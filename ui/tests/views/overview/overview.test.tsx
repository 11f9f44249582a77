import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeService } from "../../fakeService";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { resetAnalysisRun, runCompleteAnalysis } from "../../../src/analysis/analysisRun";
import { OverviewView } from "../../../src/views/overview/OverviewView";
import {
  addPhrase,
  aggregateQueries,
  changeNote,
  healthVerdict,
  impressionsNote,
  passedChecks,
  phrasesFromAnswer,
  searchChanges,
  searchTotals,
  siteHealth,
  topIssues,
  topKeywords,
  ga4DaysOf,
} from "../../../src/views/overview/overview";

const group = (id: string, urls: string[], extra: Record<string, unknown> = {}) => ({
  id,
  title: `Issue ${id}`,
  issueClass: "Content",
  impact: "Medium",
  priority: 100,
  count: urls.length,
  urls,
  status: "open",
  ...extra,
});

describe("Overview figures", () => {
  it.each([
    [120, 30, 75, "Good, but needs attention", "30 URLs need attention."],
    [100, 15, 85, "Excellent", "Your site is healthy. Keep up the great work!"],
    [3, 2, 33, "Action required", "2 URLs need attention."],
    [2, 9, 0, "Action required", "9 URLs need attention."],
    [0, 0, null, "Run a crawl", "No crawl evidence is available."],
  ])("%i pages with %i affected: health %s", (pages, affected, health, title, note) => {
    expect(siteHealth(pages, affected)).toBe(health);
    expect(healthVerdict(siteHealth(pages, affected), affected)).toEqual({ title, note });
  });

  it.each([
    [10, 7, "0%"],
    [10, 9, "0%"],
    [10, 3, "57%"],
    [10, 0, "100%"],
    [0, 3, "—"],
  ])("%i pages and %i items pass %s", (pages, items, expected) => {
    expect(passedChecks(pages, items)).toBe(expected);
  });

  it("leaves ignored groups out and orders by priority, then URLs", () => {
    const items = topIssues([
      group("a", ["u1"], { priority: 50 }),
      group("b", ["u1", "u2"], { priority: 50 }),
      group("c", ["u9"], { status: "ignored", priority: 999 }),
      group("d", ["u3"], { priority: 200, impact: "High", count: 1234 }),
    ]);
    expect(items.map((i) => [i.id, i.severity])).toEqual([
      ["d", "Critical"],
      ["b", "Warning"],
      ["a", "Warning"],
    ]);
    expect(items[0]?.detail).toBe(`Priority 200 · Content · ${new Intl.NumberFormat().format(1234)} affected pages`);
  });

  it("compares search periods", () => {
    const now = searchTotals([{ impressions: 1200, clicks: 60, position: 6.1 }]);
    const before = searchTotals([{ impressions: 1000, clicks: 40, position: 8.4 }]);
    const changes = searchChanges(now, before);
    expect(impressionsNote(changes.impressions)).toBe("↑ 20.0% vs previous period");
    expect(changeNote(changes.position)).toBe("↑ 2.3");
    expect(changeNote(changes.ctr, " pp")).toBe("↑ 1.0 pp");
    expect(impressionsNote(searchChanges(now, searchTotals([])).impressions)).toBe("Connect previous GSC period");
    expect(changeNote(searchChanges(now, searchTotals([])).position)).toBe("No comparison");
  });

  it("aggregates queries by spelling-insensitive key and marks new keywords", () => {
    const current = [
      { keys: ["Shoes ", "/a"], clicks: 1, impressions: 30, position: 2 },
      { keys: ["shoes", "/b"], clicks: 1, impressions: 10, position: 6 },
      { query: "boots", impressions: 0, position: 4 },
      { keys: [" "], impressions: 99 },
    ];
    expect(aggregateQueries(current)).toEqual([
      { query: "Shoes", clicks: 2, impressions: 40, position: 3 },
      { query: "boots", clicks: 0, impressions: 0, position: 4 },
    ]);
    const keywords = topKeywords(current, [{ keys: ["SHOES"], impressions: 10, position: 5 }]);
    expect(keywords.map((k) => [k.query, k.change])).toEqual([
      ["Shoes", 2],
      ["boots", null],
    ]);
  });

  it("reads Analytics dates and AI phrase answers", () => {
    expect(ga4DaysOf([{ dimensionValues: [{ value: "20261201" }], metricValues: [{ value: "5" }, { value: "3" }] }])).toEqual([
      { date: "2026-12-01", sessions: 5, engaged: 3, conversions: 0 },
    ]);
    expect(phrasesFromAnswer("1. blue shoes\n- red boots\n\n* 3) green hats\n  \na\nb\nc\nd\ne\nf\ng")).toEqual([
      "blue shoes",
      "red boots",
      "green hats",
      "a",
      "b",
      "c",
      "d",
      "e",
    ]);
    const list = addPhrase([], " Blue Shoes ");
    expect(list).toEqual([{ phrase: "Blue Shoes", source: "Manual" }]);
    expect(addPhrase(list, "blue shoes")).toEqual(list);
  });
});

describe("OverviewView", () => {
  let commands: string[];
  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    clearRequestCache();
    resetAnalysisRun();
    commands = [];
    setTransport({
      invoke: (command, args) => {
        commands.push(command);
        if (command === "load_selected_project") return Promise.resolve("1");
        // The newest crawl's groups come without their URL lists; the core counts their URLs.
        if (command === "list_crawl_views") return Promise.resolve([{ id: 4, urlCount: 120 }, { id: 3, urlCount: 9 }]);
        if (command === "list_issue_groups" && args.projectId === "1" && args.crawlId === 4) {
          return Promise.resolve([
            group("g1", ["u1", "u2"], { impact: "High", priority: 180, title: "Broken links", urls: [] }),
            group("g2", ["u2", "u3"], { impact: "Low", priority: 40, urls: [] }),
            group("g3", ["u7"], { status: "ignored", urls: [] }),
          ]);
        }
        if (command === "count_affected_urls" && args.projectId === "1" && args.crawlId === 4) return Promise.resolve(3);
        if (command === "list_recommendation_summaries") return Promise.resolve([{ id: 1, title: "Fix links", affectedCount: 2 }]);
        return Promise.reject(`Command ${command} not found`);
      },
      listen: () => Promise.resolve(() => undefined),
    });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    setTransport(undefined);
  });

  const service = () =>
    fakeService({
      "GET /projects": () => ({ status: 200, body: [{ id: 1, name: "Acme", domain: "https://acme.test" }] }),
      "GET /settings": () => ({ status: 200, body: {} }),
      "GET /schedules": () => ({ status: 200, body: [{ id: 9, projectId: 2, action: "seo-autopilot" }] }),
      "POST /schedules": (body) => ({ status: 201, body: { id: 10, ...(body as object) } }),
      "GET /integrations": () => ({
        status: 200,
        body: { providers: [{ provider: "google", state: "not_configured", setupMessage: "Google is not set up: add it in Settings → Integrations." }] },
      }),
    });

  it("shows the crawl's figures, hands issues over, and switches the autopilot on", async () => {
    const api = service();
    const onNav = vi.fn();
    render(<OverviewView onNav={onNav} />);
    expect(await screen.findByRole("heading", { name: "Acme" })).toBeTruthy();
    // 3 distinct URLs of 120 pages: floor(97.5); 2 items: 100 - round(28.6).
    expect(await screen.findByText("97")).toBeTruthy();
    expect(screen.getByText("71%")).toBeTruthy();
    expect(screen.getByText("1 critical issue groups")).toBeTruthy();
    // Each group's page count is its stored count; no command answers a crawl's every row or list.
    expect(within(screen.getByText("Broken links").closest("li") as HTMLElement).getByText("2 pages")).toBeTruthy();
    expect(commands.filter((c) => ["list_crawls", "load_latest_crawl", "load_crawl", "load_issue_group_urls"].includes(c))).toEqual([]);
    expect(screen.getByText("Connect GSC to display top keywords.")).toBeTruthy();
    expect(screen.getByText("Connect Search Console or GA4 to display the 28-day trend.")).toBeTruthy();
    expect(api.sent.some((r) => r.path.startsWith("/keywords"))).toBe(false);
    // Without Google the search figures were never measured: a dash and the reason, never 0.
    const impressions = screen.getByText("Total Impressions").closest(".overview-tile");
    expect(impressions?.querySelector("strong")?.textContent).toBe("—");
    expect(await within(impressions as HTMLElement).findByText("Google is not set up: add it in Settings → Integrations.")).toBeTruthy();
    const top3 = screen.getByRole("button", { name: /Top 3/ });
    expect(top3.textContent).toContain("—");
    expect(top3.textContent).toBe("Top 3—");

    fireEvent.click(screen.getByRole("button", { name: "Review Broken links" }));
    expect(sessionStorage.getItem("analysis-category-filter")).toBe("critical");
    expect(sessionStorage.getItem("analysis-review-issue")).toBe("g1");
    expect(sessionStorage.getItem("analysis-scroll-to-list")).toBe("1");
    expect(onNav).toHaveBeenLastCalledWith("AI Analysis");

    // Another project's schedule does not count; enabling creates one weekly schedule.
    fireEvent.click(screen.getByRole("button", { name: "Enable AI Autopilot" }));
    expect(await screen.findByRole("button", { name: "Disable AI Autopilot" })).toBeTruthy();
    expect(api.calls("POST /schedules")[0]?.body).toEqual({ projectId: 1, name: "SEO Autopilot full audit", cadence: "weekly", action: "seo-autopilot" });
  });

  it("shows its own project's run and ignores another project's", async () => {
    service();
    render(<OverviewView onNav={() => undefined} />);
    await screen.findByRole("heading", { name: "Acme" });
    // A run of project 2 that fails at once (no crawl evidence command) must not show here.
    await act(() => runCompleteAnalysis({ id: 2, name: "Other", domain: "other.test" }).catch(() => undefined));
    expect(screen.queryByText(/Analysis failed|not found/)).toBeNull();
    await act(() => runCompleteAnalysis({ id: 1, name: "Acme", domain: "acme.test" }).catch(() => undefined));
    await waitFor(() => expect(within(screen.getByRole("status")).getByText("Command get_crawl_job not found")).toBeTruthy());
  });

  it("adds tracked phrases once and keeps them per project", async () => {
    service();
    render(<OverviewView onNav={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "View all keywords" }));
    const field = screen.getByPlaceholderText("Add a phrase to track");
    for (const typed of ["Blue shoes", "BLUE SHOES "]) {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.click(screen.getByRole("button", { name: "Add" }));
    }
    expect(screen.getByText("Manual · No GSC match")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("tracked-keywords:1") ?? "[]")).toEqual([{ phrase: "Blue shoes", source: "Manual" }]);
  });
});
