import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { AutopilotView } from "../../../src/views/autopilot/AutopilotView";
import { runName, setupFrom } from "../../../src/views/autopilot/autopilot";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  setTransport(undefined);
  vi.unstubAllGlobals();
});

it.each([
  ["SEO Autopilot cron", 1, "Scheduled run 1"],
  ["SEO Autopilot cron — Weekly audit", 2, "Weekly audit"],
  ["SEO Autopilot cron-Nightly", 3, "Nightly"],
  ["SEO Autopilot cron  -  ", 4, "Scheduled run 4"],
])("run name of %j", (name, i, shown) => {
  expect(runName(name, i)).toBe(shown);
});

it("reads a saved setup, dropping unknown analyzers and values outside their choices", () => {
  expect(setupFrom({ analyzers: ["technical", "made-up"], scope: "pages", device: "tablet", cadence: "hourly", limit: "500", briefs: "yes" })).toMatchObject({
    analyzers: ["technical"],
    scope: "site",
    device: "mobile",
    cadence: "weekly",
    limit: "500",
    briefs: true,
  });
});

const recs = (overrides: Record<string, unknown>[]) =>
  overrides.map((o, i) => ({
    id: i + 1,
    kind: "update",
    family: "guide",
    title: `Improve page ${i + 1}`,
    rationale: "Demand exists.",
    query: "fibre guide",
    metrics: { position: 7.26, impressions: 120.4 },
    evidence: ["Google Search Console: average position 7.3"],
    targetUrl: "https://shop.example/a",
    status: "pending",
    ...o,
  }));

function mount({
  settingsStatus = 200,
  recommendations = recs([{}]),
  navigate = () => undefined,
  crawlRows = [],
  reportContent = "<html><body>plain</body></html>",
}: {
  settingsStatus?: number;
  recommendations?: Record<string, unknown>[];
  navigate?: (view: string) => void;
  crawlRows?: Record<string, unknown>[];
  reportContent?: string;
} = {}) {
  let schedules: Record<string, unknown>[] = [];
  let queue = recommendations;
  const service = fakeService({
    "GET /projects": () => ({ status: 200, body: [{ id: 7, name: "Shop", domain: "https://shop.example" }] }),
    "GET /reports": () => ({
      status: 200,
      body: [
        // As the service lists them: without the documents, each read by its id.
        { id: 3, projectId: 7, name: "SEO Autopilot cron", createdAt: "2026-12-10T08:00:00Z", hasContent: true },
        { id: 4, projectId: 8, name: "SEO Autopilot cron other", createdAt: "2026-12-10T08:00:00Z", hasContent: false },
      ],
    }),
    "GET /reports/3": () => ({
      status: 200,
      body: { id: 3, projectId: 7, name: "SEO Autopilot cron", createdAt: "2026-12-10T08:00:00Z", content: reportContent },
    }),
    "GET /settings": () =>
      settingsStatus === 200
        ? { status: 200, body: { gscProperty: "", theme: "dark", autopilotProjects: { "7": { analyzers: ["technical", "ghost"] }, "9": { limit: "100" } } } }
        : { status: settingsStatus, body: { error: { message: "Settings unavailable" } } },
    "PUT /settings": (body) => ({ status: 200, body }),
    "GET /integrations/google/status": () => ({ status: 200, body: { gsc: { connected: false } } }),
    "GET /schedules": () => ({ status: 200, body: schedules }),
    "POST /schedules": (body) => {
      schedules = [{ id: schedules.length + 10, nextRun: "2027-01-01T08:00:00Z", ...(body as object) }];
      return { status: 201, body: schedules[0] };
    },
    "DELETE /schedules/10": () => ({ status: 204 }),
    "GET /autopilot/recommendations": () => ({ status: 200, body: queue }),
    "POST /autopilot/recommendations/1/review": () => ((queue = queue.map((r) => ({ ...r, status: "approved" }))), { status: 200, body: {} }),
    "POST /autopilot/recommendations/1/publish": () => (
      (queue = queue.map((r) => ({ ...r, status: "published-draft", experimentId: null, experimentError: "No experiment was started: Search Console is not connected" }))),
      { status: 200, body: {} }
    ),
    "POST /experiments/42/measure": () => ({ status: 200, body: { clicksChange: 3 } }),
    "POST /autopilot/recommendations/1/measure": () => ({ status: 200, body: {} }),
  });
  const core = scriptedCore({
    load_selected_project: () => "7",
    list_crawl_views: () => (crawlRows.length ? [{ id: 4, urlCount: crawlRows.length }] : []),
    load_crawl_page_members: ({ offset, limit }) => ({ total: crawlRows.length, rows: crawlRows.slice(Number(offset), Number(offset) + Number(limit)) }),
    list_local_rank_trackers: () => [],
  });
  render(<AutopilotView navigate={navigate} />);
  return Object.assign(service, { core });
}

describe("SEO AI Autopilot", () => {
  it("saves the setup 350 ms after a change, keeping every other setting and project", async () => {
    const service = mount();
    expect(await screen.findByText("1 selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Core Web Vitals/ }));
    fireEvent.click(screen.getByRole("button", { name: "Desktop" }));
    await waitFor(() => expect(service.calls("PUT /settings")).toHaveLength(1));
    expect(service.calls("PUT /settings")[0]?.body).toMatchObject({
      theme: "dark",
      autopilotProjects: { "7": { analyzers: ["technical", "vitals"], device: "desktop", cadence: "weekly" }, "9": { limit: "100" } },
    });
  });

  it("saves nothing after a load that failed", async () => {
    const service = mount({ settingsStatus: 500 });
    expect(await screen.findByText("Settings unavailable")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Core Web Vitals/ }));
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(service.calls("PUT /settings")).toHaveLength(0);
  });

  it("switches Autopilot on, then replaces the schedule when the cadence changes", async () => {
    const service = mount();
    await screen.findByText("1 selected");
    fireEvent.click(screen.getByRole("switch"));
    expect(await screen.findByText("Autopilot scheduled weekly. It will run automatically while the desktop app is active.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Autopilot schedule" }));
    fireEvent.click(screen.getByRole("option", { name: "Every day" }));
    await screen.findByText("Autopilot scheduled daily. It will run automatically while the desktop app is active.");
    expect(service.calls("DELETE /schedules/10")).toHaveLength(1);
    expect(service.calls("POST /schedules").map((c) => c.body)).toEqual([
      { projectId: 7, name: "SEO Autopilot full audit", cadence: "weekly", action: "seo-autopilot" },
      { projectId: 7, name: "SEO Autopilot full audit", cadence: "daily", action: "seo-autopilot" },
    ]);
  });

  it("counts the analysed URLs from the newest crawl's first rows, read a page at a time by address", async () => {
    const rows = Array.from({ length: 1200 }, (_, i) => ({ url: `https://shop.example/p${i}` }));
    const findings = { findings: [{ id: "Page Titles::Missing", title: "Missing title", urls: [] }] };
    const { core } = mount({
      crawlRows: rows,
      reportContent: `<html><body><script id="autopilot-data" type="application/json">${JSON.stringify(findings)}</script></body></html>`,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Past reports" }));
    fireEvent.click(await screen.findByRole("button", { name: /^SEO Autopilot cron/ }));
    expect(await screen.findByText(/^1000 URLs analyzed · 50% source coverage/)).toBeTruthy();
    const pages = core.calls.filter((c) => c.command === "load_crawl_page_members").map((c) => c.args);
    expect(pages.map((a) => [a.crawlId, a.offset, a.limit, a.members])).toEqual([
      [4, 0, 500, "url"],
      [4, 500, 500, "url"],
      [4, 1000, 500, "url"],
    ]);
    expect(core.count("load_latest_crawl")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Selected URLs" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Selected URLs" }), { target: { value: "https://shop.example/p3\nhttps://shop.example/p1100" } });
    expect(await screen.findByText(/^1 URLs analyzed/)).toBeTruthy();
  });

  it("lists the project's scheduled runs and refuses a report without findings", async () => {
    mount();
    expect(await screen.findByText("Scheduled run 1")).toBeTruthy();
    expect(screen.getByText("1 runs")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Past reports" }));
    fireEvent.click(screen.getByRole("button", { name: /^SEO Autopilot cron/ }));
    expect(await screen.findByText("This report is not an Autopilot report.")).toBeTruthy();
  });

  it("approves a pending recommendation, opens its review draft in Content, then publishes it as a draft", async () => {
    const navigate = vi.fn();
    const service = mount({ navigate });
    expect(await screen.findByText("fibre guide · position 7.3 · 120 impressions")).toBeTruthy();
    expect(screen.getByText("1 pending")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    expect(await screen.findByText("Approved. An editable review document was created in Content.")).toBeTruthy();
    expect(service.calls("POST /autopilot/recommendations/1/review")[0]?.body).toEqual({ decision: "approve", note: "Approved for editorial review." });
    fireEvent.click(screen.getByRole("button", { name: "Review draft" }));
    expect(navigate).toHaveBeenCalledWith("Content");
    fireEvent.click(screen.getByRole("button", { name: "Publish as draft" }));
    expect(await screen.findByText("CMS draft published after approval. A 14-day measurement window is scheduled.")).toBeTruthy();
    // Without an experiment nothing can be measured, and the item says why.
    expect(screen.getByText("No experiment was started: Search Console is not connected")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Measure outcome" })).toBeNull();
  });

  it.each([
    [undefined, "14-day outcome saved. Final measurement scheduled in 14 days."],
    [{ clicksChange: 1 }, "28-day outcome saved. Recommendation cycle complete."],
  ])("measures a due experiment (earlier outcome %o)", async (outcome, text) => {
    const service = mount({
      recommendations: recs([{ status: "published-draft", experimentId: 42, followUpAt: "2026-01-01T00:00:00Z", outcome }, { id: 2, status: "published-draft", experimentId: 43, followUpAt: "2999-01-01T00:00:00Z" }]),
    });
    const buttons = await screen.findAllByRole("button", { name: "Measure outcome" });
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0]!);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(service.calls("POST /autopilot/recommendations/1/measure")[0]?.body).toEqual({ outcome: { clicksChange: 3 } });
  });
});
