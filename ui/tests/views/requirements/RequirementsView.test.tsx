import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { NOTICE_EVENT, type Notice } from "../../../src/frame/notices";
import { cachedProjects } from "../../../src/frame/projects";
import { REQUIREMENTS } from "../../../src/views/requirements/requirements";
import { RequirementsView, forgetSyncedSignatures } from "../../../src/views/requirements/RequirementsView";
import { fakeService } from "../../fakeService";
import { scriptedCore, type Handler } from "../crawl/scriptedCore";

const urls = (n: number) => Array.from({ length: n }, (_, i) => `https://site.test/p${i}`);
const summary = (urlCount: number, counts: Record<string, number> = {}) => ({
  urlCount,
  results: REQUIREMENTS.map((r) => ({ name: r.name, urls: urls(counts[r.name] ?? 0) })),
});
const access = {
  robotsUrl: "https://site.test/robots.txt",
  robotsStatus: 200,
  sitemaps: ["https://site.test/sitemap.xml"],
  botAccess: { Googlebot: true, GPTBot: false, ClaudeBot: false },
  indexnowHint: false,
};

let notices: Notice[];
const onNotice = (event: Event) => notices.push((event as CustomEvent<Notice>).detail);

function core(overrides: Record<string, Handler> = {}) {
  return scriptedCore({
    load_selected_project: () => "7",
    load_requirements_summary: () => summary(40, { "Descriptive title": 120, "Primary heading": 2, "Search snippet": 1 }),
    inspect_indexer_access: () => access,
    sync_analysis_findings: () => null,
    "plugin:opener|open_url": () => null,
    ...overrides,
  });
}

beforeEach(() => {
  notices = [];
  window.addEventListener(NOTICE_EVENT, onNotice);
  fakeService({ "GET /projects": () => ({ status: 200, body: [{ id: 7, name: "Site", domain: "https://site.test" }] }) });
});

afterEach(() => {
  cleanup();
  window.removeEventListener(NOTICE_EVENT, onNotice);
  clearRequestCache();
  forgetSyncedSignatures();
  setTransport(undefined);
  vi.unstubAllGlobals();
});

const settled = () => new Promise((r) => setTimeout(r, 900));

describe("Requirements view", () => {
  it("shows tiles, the access panel and the failed requirements, and pages the affected URLs by 50", async () => {
    const calls = core();
    render(<RequirementsView />);
    const title = await screen.findByRole("article", { name: "Descriptive title" });
    const tiles = document.querySelector(".requirements-summary")!;
    expect(tiles.textContent).toBe("75%URL checks passed3failed checks2blocked search/AI bots");
    const panel = await screen.findByRole("region", { name: "Indexer access" });
    expect(within(panel).getByText("https://site.test/robots.txt · HTTP 200")).toBeTruthy();
    expect([...panel.querySelectorAll("li")].map((li) => [li.className, li.textContent])).toEqual([
      ["allowed", "Googlebot"], ["blocked", "GPTBot"], ["blocked", "ClaudeBot"],
    ]);
    expect(within(panel).getByText("1 sitemap declaration(s) found. IndexNow is not advertised; consider it for Bing-compatible engines.")).toBeTruthy();
    expect(calls.last("inspect_indexer_access")).toEqual({ startUrl: "https://site.test" });

    expect(title.className).toBe("requirement failed");
    expect(within(title).getByText("High").className).toBe("severity severity-high");
    expect(within(screen.getByRole("article", { name: "Search snippet" })).getByText("Opp.").className).toBe("severity severity-opportunity");
    expect(within(screen.getByRole("article", { name: "Canonical consistency" })).getByText("Passed")).toBeTruthy();

    const toggle = within(title).getByRole("button", { name: "120 affected" });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(within(title).getByText("Showing 50 of 120")).toBeTruthy();
    expect(within(title).getAllByRole("listitem")).toHaveLength(50);
    fireEvent.click(within(title).getByRole("button", { name: "Show 50 more" }));
    expect(within(title).getByText("Showing 100 of 120")).toBeTruthy();
    fireEvent.click(within(title).getByRole("button", { name: "Show 50 more" }));
    expect(within(title).getByText("Showing 120 of 120")).toBeTruthy();
    expect(within(title).queryByRole("button", { name: "Show 50 more" })).toBeNull();

    // One requirement open at a time; its toggle closes it again.
    const heading = screen.getByRole("article", { name: "Primary heading" });
    fireEvent.click(within(heading).getByRole("button", { name: "2 affected" }));
    expect(within(title).queryByText("Affected URLs")).toBeNull();
    fireEvent.click(within(heading).getByRole("button", { name: "2 affected" }));
    expect(within(heading).queryByText("Affected URLs")).toBeNull();

    fireEvent.click(within(title).getByRole("button", { name: "120 affected" }));
    fireEvent.click(within(title).getByRole("button", { name: "https://site.test/p7" }));
    fireEvent.click(within(title).getByRole("button", { name: "Official guidance" }));
    expect(calls.calls.filter((c) => c.command === "plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://site.test/p7",
      "https://developers.google.com/search/docs/appearance/title-link",
    ]);
  });

  it("synchronises once after the delay, and not again on reopening with the same results", async () => {
    const calls = core();
    const first = render(<RequirementsView />);
    await screen.findByRole("region", { name: "Indexer access" });
    expect(calls.count("sync_analysis_findings")).toBe(0);
    await waitFor(() => expect(calls.count("sync_analysis_findings")).toBe(1));
    const sent = calls.last("sync_analysis_findings") as { projectId: string; findings: { name: string; fix: string }[] };
    expect(sent.projectId).toBe("7");
    expect(sent.findings).toHaveLength(13);
    expect(sent.findings[12]?.fix).toBe("Allow required crawlers in robots.txt: GPTBot, ClaudeBot.");
    first.unmount();

    render(<RequirementsView />);
    await screen.findByRole("region", { name: "Indexer access" });
    expect(calls.count("inspect_indexer_access")).toBe(1);
    // Recheck asks robots.txt again past its 5-minute cache; the same answer sends nothing.
    fireEvent.click(screen.getByRole("button", { name: "Recheck" }));
    await waitFor(() => expect(calls.count("inspect_indexer_access")).toBe(2));
    await settled();
    expect(calls.count("sync_analysis_findings")).toBe(1);

    // A new crawl: another count, so another synchronisation (Recheck reads everything afresh).
    cleanup();
    setTransport(undefined);
    const next = core({ load_requirements_summary: () => summary(41, { "Descriptive title": 3 }) });
    render(<RequirementsView />);
    await waitFor(() => expect(next.count("sync_analysis_findings")).toBe(1));
  });

  it("asks for the project list again when the cached one predates the selected project", async () => {
    let listed: unknown[] = [];
    const service = fakeService({ "GET /projects": () => ({ status: 200, body: listed }) });
    await cachedProjects();
    listed = [{ id: 7, name: "Site", domain: "https://site.test" }];
    const calls = core();
    render(<RequirementsView />);
    await screen.findByRole("region", { name: "Indexer access" });
    expect(service.calls("GET /projects")).toHaveLength(2);
    expect(calls.last("inspect_indexer_access")).toEqual({ startUrl: "https://site.test" });
  });

  it("still synchronises the requirements when the access check fails", async () => {
    const calls = core({ inspect_indexer_access: () => Promise.reject("Request timed out") });
    render(<RequirementsView />);
    await waitFor(() => expect(calls.count("sync_analysis_findings")).toBe(1));
    const sent = calls.last("sync_analysis_findings") as { findings: { name: string }[] };
    expect(sent.findings.map((f) => f.name)).toEqual(REQUIREMENTS.map((r) => r.name));
    expect(notices).toContainEqual({ message: "Indexer access check could not be refreshed: Request timed out", level: "warning", action: undefined });
    expect(screen.queryByRole("region", { name: "Indexer access" })).toBeNull();
    expect(document.querySelector(".requirements-summary")!.textContent).toContain("0blocked search/AI bots");
  });

  it("forgets the signature of a failed synchronisation, so the next opening tries again", async () => {
    const calls = core({ sync_analysis_findings: () => Promise.reject("Query returned no rows") });
    const first = render(<RequirementsView />);
    await waitFor(() =>
      expect(notices).toContainEqual({
        message: "Requirements loaded locally, but findings could not be synchronized: Query returned no rows",
        level: "warning",
        action: undefined,
      }),
    );
    first.unmount();
    render(<RequirementsView />);
    await waitFor(() => expect(calls.count("sync_analysis_findings")).toBe(2));
  });

  it.each([
    ["a project without a crawl", "7", "Run a crawl first."],
    ["no project", "", "Select a project first."],
  ])("shows %s and synchronises nothing", async (_, selected, message) => {
    const calls = core({ load_selected_project: () => selected, load_requirements_summary: () => ({ urlCount: 0, results: [] }) });
    render(<RequirementsView />);
    expect(await screen.findByText(message)).toBeTruthy();
    expect(document.querySelector(".requirements-summary")!.textContent).toContain("0%URL checks passed");
    await settled();
    expect(calls.count("sync_analysis_findings")).toBe(0);
  });

  it("shows a failed summary as an error notice", async () => {
    core({ load_requirements_summary: () => Promise.reject("database is locked") });
    render(<RequirementsView />);
    await waitFor(() => expect(notices).toContainEqual({ message: "database is locked", level: "error", action: undefined }));
  });
});
