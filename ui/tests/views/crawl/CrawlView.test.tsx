import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { CrawlView } from "../../../src/views/crawl/CrawlView";
import { liveRow, scriptedCore, serviceAnswers } from "./scriptedCore";

const job = (state: string, extra: Record<string, unknown> = {}) => ({
  jobId: "crawl-1", projectId: "p1", startUrl: "https://site.test/", state, startedAt: Math.floor(Date.now() / 1000) - 10, urlCount: 0, crawlId: null, error: null, ...extra,
});

const livePage = (total: number) => (args: Record<string, unknown>) => {
  const offset = Number(args.offset);
  const limit = Number(args.limit);
  return { rows: Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => liveRow(offset + i)), total };
};

const base = {
  list_crawl_views: () => [],
  list_crawl_config_profiles: () => [],
  get_crawl_progress: () => ({ discoveredCount: 0, queuedCount: 0, limit: 0 }),
  get_live_crawl_facets: () => ({}),
};

beforeEach(() => {
  vi.stubGlobal("fetch", vi.fn(serviceAnswers({ maxDepth: null, customHeaders: { "X-Env": "staging" } })));
});

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
  vi.unstubAllGlobals();
});

describe("crawl run", () => {
  it("shows the recovery banner and the recovered rows of an interrupted job, without the progress panel", async () => {
    scriptedCore({ ...base, get_crawl_job: () => job("interrupted", { urlCount: 120 }), get_live_crawl_page: livePage(120) });
    render(<CrawlView projectId="p1" />);
    expect(await screen.findByText("Recovered 120 URLs from an interrupted crawl. Partial evidence is available below.")).toBeTruthy();
    expect(await screen.findByText("https://site.test/p0")).toBeTruthy();
    expect(screen.getByText("1–10 of 120")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("button", { name: "Restart crawl" })).toBeTruthy();
  });

  it("starts with the built options, pauses, resumes, and selects the stored crawl once", async () => {
    let state = job("none");
    let crawls: unknown[] = [];
    const core = scriptedCore({
      ...base,
      list_crawl_views: () => crawls,
      get_crawl_job: () => (state.state === "none" ? null : state),
      get_crawl_progress: () => ({ discoveredCount: 50, queuedCount: 30, limit: 0 }),
      get_live_crawl_page: livePage(3),
      start_crawl_job: () => {
        state = job("running", { urlCount: 20 });
        return "crawl-1";
      },
      control_crawl_job: (args) => {
        state = job(args.action === "pause" ? "paused" : "running", { urlCount: 20 });
        return state;
      },
    });
    render(<CrawlView projectId="p1" />);
    const start = screen.getByRole("button", { name: "Start crawl" });
    await waitFor(() => expect((start as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(start);
    const status = await screen.findByRole("status");
    const sent = core.last("start_crawl_job") as Record<string, unknown>;
    expect(sent.startUrl).toBe("https://site.test/");
    expect(sent.limit).toBe(0);
    const options = sent.options as Record<string, unknown>;
    expect("maxDepth" in options).toBe(false);
    expect("rendererUrl" in options).toBe(false);
    expect(options.customHeaders).toEqual({ "X-Env": "staging" });
    expect(options.customExtractions).toEqual([{ name: "price", mode: "css", expression: ".price" }]);
    await waitFor(() => expect(within(status).getByText("20 complete · 30 queued · 40%")).toBeTruthy());

    fireEvent.click(within(status).getByRole("button", { name: "Pause" }));
    expect(await screen.findByText("Crawl paused")).toBeTruthy();
    // Paused: the start button no longer reads "Crawling…", and the clock stands still.
    const startButton = screen.getByRole("button", { name: "Paused" }) as HTMLButtonElement;
    expect(startButton.disabled).toBe(true);
    expect(startButton.textContent).toBe("Paused");
    const clockText = () => within(status).getByText(/elapsed$/).textContent;
    const stoodAt = clockText();
    await new Promise((r) => setTimeout(r, 2200));
    expect(clockText()).toBe(stoodAt);
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    await screen.findByText("Crawling");
    expect(screen.getByRole("button", { name: "Crawling…" })).toBeTruthy();

    const listsBefore = core.count("list_crawl_views");
    crawls = [{ id: 7, startUrl: "https://site.test/", urlCount: 20, createdAt: "2026-01-01 10:00:00", facets: { successCount: 18, redirectCount: 2, issueCount: 5 } }];
    state = job("stopped", { urlCount: 20, crawlId: 7 });
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    await waitFor(() => expect(core.count("list_crawl_views")).toBe(listsBefore + 1));
    // Later polls see the same finished job; the list must not be reloaded for it again.
    const polls = core.count("get_crawl_job");
    await waitFor(() => expect(core.count("get_crawl_job")).toBeGreaterThan(polls + 1));
    expect(core.count("list_crawl_views")).toBe(listsBefore + 1);
    expect(screen.getByRole("button", { name: "Crawl history" }).textContent).toBe("20 URLs");
    expect(screen.getByText("URLs with issues").nextSibling?.textContent).toBe("5");
  });

  it("shows a running job's live page in the results browser, then the crawl the job stored", async () => {
    let state = job("running", { urlCount: 12 });
    let crawls: unknown[] = [];
    const core = scriptedCore({
      ...base,
      list_crawl_segments: () => [],
      list_crawl_views: () => crawls,
      get_crawl_job: () => state,
      get_live_crawl_page: livePage(12),
      get_live_crawl_facets: () => ({ tabCounts: { Internal: 12 }, successCount: 10, redirectCount: 2, issueCount: 4 }),
      load_crawl_page: (args) => ({ rows: [liveRow(100 + Number(args.offset))], total: 1 }),
    });
    render(<CrawlView projectId="p1" />);
    const first = await screen.findByText("https://site.test/p0");
    expect(first.closest(".crawl-results")).not.toBeNull();
    expect(screen.getByText("1–10 of 12")).toBeTruthy();
    // The running job's counts: the tab strip and the counters follow its rows.
    await waitFor(() => expect(screen.getByRole("tab", { name: /^Internal/ }).querySelector(".crawl-tab-count")?.textContent).toBe("12"));
    expect(screen.getByText("2xx responses").nextSibling?.textContent).toBe("10");
    expect(screen.getByText("Redirects").nextSibling?.textContent).toBe("2");
    expect(screen.getByText("URLs with issues").nextSibling?.textContent).toBe("4");
    expect(screen.queryByRole("searchbox")).toBeNull();
    // The pager asks the job for its next live page.
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    expect(await screen.findByText("https://site.test/p10")).toBeTruthy();
    expect(core.last("get_live_crawl_page")).toEqual({ projectId: "p1", offset: 10, limit: 10 });
    expect(core.count("load_crawl_page")).toBe(0);

    crawls = [{ id: 9, startUrl: "https://site.test/", urlCount: 12, createdAt: "2026-01-01 10:00:00", facets: { tabCounts: { Internal: 12 } } }];
    state = job("completed", { urlCount: 12, crawlId: 9 });
    expect(await screen.findByText("https://site.test/p100")).toBeTruthy();
    expect(core.last("load_crawl_page")).toMatchObject({ crawlId: 9, tab: "Internal", offset: 0, limit: 10 });
    expect(screen.getByRole("tab", { name: /^Internal/ }).querySelector(".crawl-tab-count")?.textContent).toBe("12");
    expect(screen.getByRole("searchbox")).toBeTruthy();
  });

  it("never asks again while a round is still unanswered", async () => {
    const core = scriptedCore({ ...base, get_crawl_job: () => new Promise(() => undefined) });
    render(<CrawlView projectId="p1" />);
    await new Promise((r) => setTimeout(r, 1600));
    expect(core.count("get_crawl_job")).toBe(1);
  });

  it("keeps a refusal cleared by a new start cleared while polls still find the refused job", async () => {
    const refusal = "Private, local and special-use destinations are not allowed. To crawl a site on your own machine or network, allow it in the crawl options.";
    let state: Record<string, unknown> = job("failed", { error: refusal });
    let register: (() => void) | undefined;
    scriptedCore({
      ...base,
      get_crawl_job: () => state,
      get_live_crawl_page: livePage(0),
      start_crawl_job: () =>
        new Promise((resolve) => {
          register = () => {
            state = job("running", { jobId: "crawl-2" });
            resolve("crawl-2");
          };
        }),
    });
    render(<CrawlView projectId="p1" />);
    expect(await screen.findByText(refusal)).toBeTruthy();
    const start = screen.getByRole("button", { name: "Start crawl" });
    await waitFor(() => expect((start as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(start);
    await waitFor(() => expect(screen.queryByText(refusal)).toBeNull());
    // The new job is not registered yet: every poll meanwhile answers the refused one.
    await new Promise((r) => setTimeout(r, 2500));
    expect(screen.queryByText(refusal)).toBeNull();
    register?.();
    await new Promise((r) => setTimeout(r, 1500));
    expect(screen.queryByText(refusal)).toBeNull();
  });

  it("shows the job's failure from the finished event", async () => {
    const core = scriptedCore({ ...base, get_crawl_job: () => null, get_crawl_progress: () => null });
    render(<CrawlView projectId="p1" />);
    await waitFor(() => expect(core.count("get_crawl_job")).toBe(1));
    core.emit("crawl-job-finished", { jobId: "x", projectId: "other", success: false, urlCount: 0, error: "elsewhere" });
    core.emit("crawl-job-finished", { jobId: "x", projectId: "p1", success: false, urlCount: 0, error: null });
    expect(await screen.findByText("Crawl failed")).toBeTruthy();
    expect(screen.queryByText("elsewhere")).toBeNull();
  });
});

describe("URL inspector", () => {
  it("opens a live row with the fetched redirect chain and headers and does not fetch again when switching tabs", async () => {
    const core = scriptedCore({
      ...base,
      get_crawl_job: () => job("running", { urlCount: 2 }),
      // Three rows of the job link to p1, with and without the trailing slash.
      get_live_crawl_page: (args) => ({
        rows: [
          liveRow(0, { outgoingUrls: ["https://site.test/p1/"] }),
          liveRow(1, { contentType: "text/html" }),
          liveRow(2, { outgoingUrls: ["https://site.test/p1"] }),
          liveRow(3, { outgoingUrls: ["https://site.test/p2", "https://site.test/p1/"] }),
        ].slice(Number(args.offset), Number(args.offset) + Number(args.limit)),
        total: 4,
      }),
      inspect_url_html: () => ({
        sourceHtml: "<html>source</html>",
        renderedHtml: "<html>rendered</html>",
        finalUrl: "https://site.test/p1",
        redirectChain: [
          { status: 301, url: "http://site.test/p1", location: "https://site.test/p1" },
          { status: 200, url: "https://site.test/p1", location: "" },
        ],
        extractionResult: null,
        responseHeaders: [
          { name: "Content-Type", value: "text/html" },
          { name: "Set-Cookie", value: "a=1" },
          { name: "Set-Cookie", value: "b=2" },
        ],
      }),
    });
    render(<CrawlView projectId="p1" />);
    fireEvent.click(await screen.findByText("https://site.test/p1"));
    const panel = screen.getByRole("dialog", { name: "URL detail inspector" });
    // The chain ends with the answer itself: one redirect.
    expect(await within(panel).findByText("Redirect chain (1)")).toBeTruthy();
    expect(within(panel).getByText("301 · http://site.test/p1 → https://site.test/p1")).toBeTruthy();
    const headers = within(panel).getByText("Response headers (3)").parentElement as HTMLElement;
    expect([...headers.querySelectorAll("dt")].map((dt) => `${dt.textContent}: ${dt.nextSibling?.textContent}`)).toEqual([
      "Content-Type: text/html",
      "Set-Cookie: a=1",
      "Set-Cookie: b=2",
    ]);
    expect(await within(panel).findByText("Incoming links (3)")).toBeTruthy();
    expect(within(panel).getByText("Issues (3)")).toBeTruthy(); // an HTML page with no description, H1 or canonical
    fireEvent.click(within(panel).getByRole("tab", { name: "Rendered HTML" }));
    expect(within(panel).getByText("<html>rendered</html>")).toBeTruthy();
    fireEvent.click(within(panel).getByRole("tab", { name: "Details" }));
    expect(core.count("inspect_url_html")).toBe(1);
    expect(core.last("inspect_url_html")).toEqual({ url: "https://site.test/p1", renderJavascript: true });
  });

  it("finds a stored row's incoming links among every page of the stored crawl, reading only the members it needs", async () => {
    // 1,200 rows: 70 linking ones on the first page and the third, of which the first 50 are named.
    const stored = Array.from({ length: 1200 }, (_, i) =>
      liveRow(i, i === 0 || (i >= 1100 && i < 1169) ? { outgoingUrls: [i % 2 === 0 ? "https://site.test/p1" : "https://site.test/p1/"] } : {}),
    );
    const page = (args: Record<string, unknown>) => stored.slice(Number(args.offset), Number(args.offset) + Number(args.limit));
    const core = scriptedCore({
      ...base,
      list_crawl_views: () => [{ id: 7, startUrl: "https://site.test/", urlCount: 1200, createdAt: "2026-01-01 10:00:00", facets: {} }],
      get_crawl_job: () => null,
      get_crawl_progress: () => null,
      load_crawl_page: (args) => ({ rows: page(args), total: 1200 }),
      load_crawl_page_members: (args) => ({ rows: page(args).map((r: Record<string, unknown>) => ({ url: r.url, outgoingUrls: r.outgoingUrls })), total: 1200 }),
      inspect_url_html: () => ({
        sourceHtml: "",
        renderedHtml: "",
        finalUrl: "https://site.test/p1",
        redirectChain: [{ status: 200, url: "https://site.test/p1", location: "" }],
        extractionResult: null,
        responseHeaders: [],
      }),
    });
    render(<CrawlView projectId="p1" />);
    fireEvent.click(await screen.findByText("https://site.test/p1"));
    const panel = screen.getByRole("dialog", { name: "URL detail inspector" });
    expect(await within(panel).findByText("Incoming links (70)")).toBeTruthy();
    const from = within(panel).getByText("Incoming links (70)").parentElement as HTMLElement;
    expect([...from.querySelectorAll("dd")].map((dd) => dd.textContent)).toEqual(
      ["https://site.test/p0", ...Array.from({ length: 49 }, (_, i) => `https://site.test/p${1100 + i}`)],
    );
    expect(core.count("load_crawl")).toBe(0);
    expect(core.count("load_crawl_page_members")).toBe(3);
    expect(core.last("load_crawl_page_members")).toMatchObject({ crawlId: 7, members: "url,outgoingUrls" });
    expect(within(panel).getByText("Response headers (0)")).toBeTruthy();
    // The chain holds the answer itself: no redirect.
    expect(within(panel).getByText("Redirect chain (0)")).toBeTruthy();
    expect(within(panel).getByText("No redirect: the address answered directly.")).toBeTruthy();
  });

  it("keeps the stored evidence when the live fetch fails", async () => {
    scriptedCore({
      ...base,
      get_crawl_job: () => job("running", { urlCount: 1 }),
      get_live_crawl_page: () => ({ rows: [liveRow(0)], total: 1 }),
      inspect_url_html: () => {
        throw "Fetch failed: connection refused";
      },
    });
    render(<CrawlView projectId="p1" />);
    fireEvent.click(await screen.findByText("https://site.test/p0"));
    const panel = screen.getByRole("dialog", { name: "URL detail inspector" });
    expect(await within(panel).findByText("Fetch failed: connection refused")).toBeTruthy();
    expect(within(panel).getByText("Redirect chain (0)")).toBeTruthy();
    expect(within(panel).getByRole("heading", { name: "Page 0" })).toBeTruthy();
    fireEvent.mouseDown(panel);
    expect(screen.getByRole("dialog", { name: "URL detail inspector" })).toBeTruthy();
    fireEvent.mouseDown(panel.parentElement as HTMLElement);
    expect(screen.queryByRole("dialog", { name: "URL detail inspector" })).toBeNull();
  });

  it("Escape closes the inspector, and then the options panel behind it", async () => {
    scriptedCore({
      ...base,
      get_crawl_job: () => job("running", { urlCount: 1 }),
      get_live_crawl_page: () => ({ rows: [liveRow(0)], total: 1 }),
      inspect_url_html: () => ({ sourceHtml: "", renderedHtml: "", finalUrl: "", redirectChain: [], extractionResult: null, responseHeaders: [] }),
    });
    render(<CrawlView projectId="p1" />);
    const options = screen.getByRole("button", { name: "Advanced crawl configuration" });
    fireEvent.click(options);
    expect(options.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(await screen.findByText("https://site.test/p0"));
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "URL detail inspector" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "URL detail inspector" })).toBeNull();
    expect(options.getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(options.getAttribute("aria-expanded")).toBe("false");
  });
});

it("reads the selected project itself when the frame gives none", async () => {
  const core = scriptedCore({ ...base, load_selected_project: () => "p1", get_crawl_job: () => null, get_crawl_progress: () => null });
  render(<CrawlView />);
  expect(await screen.findByText("Results are stored in the local project database.")).toBeTruthy();
  await waitFor(() => expect(core.last("get_crawl_job")).toEqual({ projectId: "p1" }));
});

it("deleting the only stored crawl hides the history and zeroes the counters", async () => {
  // A crawl whose job was stopped is marked partial in the history.
  let crawls = [{ id: 4, startUrl: "https://site.test/", urlCount: 3, createdAt: "2026-01-01 10:00:00", facets: { successCount: 3 }, partial: true }];
  const core = scriptedCore({
    ...base,
    list_crawl_views: () => crawls,
    get_crawl_job: () => job("interrupted", { urlCount: 3 }),
    get_live_crawl_page: livePage(3),
    delete_crawl: () => {
      crawls = [];
      return null;
    },
  });
  render(<CrawlView projectId="p1" />);
  expect((await screen.findByRole("button", { name: "Crawl history" })).textContent).toBe("3 URLs (partial)");
  await screen.findByText("https://site.test/p0");
  fireEvent.click(screen.getByRole("button", { name: "Delete selected crawl" }));
  await waitFor(() => expect(screen.queryByRole("button", { name: "Crawl history" })).toBeNull());
  expect(core.last("delete_crawl")).toEqual({ crawlId: 4 });
  expect(screen.getByText("URLs crawled").nextSibling?.textContent).toBe("0");
});
