import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { ALGORITHM_UPDATES_KEY } from "../../../src/data/storage";
import { AlgorithmMonitorView } from "../../../src/views/algorithm-monitor/AlgorithmMonitorView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

const stored = [
  { id: "old1", external_desc: "Stored core update", begin: "2026-03-01T00:00:00Z", end: "2026-03-14T00:00:00Z", severity: "HIGH", uri: "incidents/old1", status_impact: "" },
  { id: "old2", external_desc: "Stored spam update", begin: "2026-02-01T00:00:00Z", uri: "incidents/old2", status_impact: "" },
];
const impact = {
  risk: "moderate",
  confidence: "High",
  clickChangePct: -12.345,
  impressionChangePct: 4,
  before: { clicks: 1200, impressions: 40000 },
  during: { clicks: 1052, impressions: 41600, start: "2026-03-01T00:00:00Z", end: "2026-03-14T00:00:00Z" },
  affectedPages: [
    { page: "https://site.test/a", clicksBefore: 10, clicksDuring: 30, clickDelta: 20, positionBefore: 4 },
    { page: "https://site.test/b", clicksBefore: 90, clicksDuring: 40, clickDelta: -50 },
  ],
  actions: ["Review the pages that lost most"],
  disclaimer: "Correlation only.",
};

beforeEach(() => {
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

describe("Algorithm Monitor", () => {
  it("shows the stored feed at once, keeps it when a refresh fails, and says so", async () => {
    window.localStorage.setItem(ALGORITHM_UPDATES_KEY, JSON.stringify(stored));
    scriptedCore({ load_selected_project: () => "", load_project_google_properties: () => ({}) });
    let down = false;
    fakeService({
      "GET /algorithm/updates": () => (down ? { status: 503, body: { error: { message: "Feed unavailable" } } } : { status: 200, body: { updates: stored } }),
    });
    render(<AlgorithmMonitorView />);
    // Before any answer: the stored updates, the first one preselected, no busy state.
    expect(screen.getByText("2 verified Search Status events")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Select Stored core update for impact analysis" }).textContent).toBe("Selected");
    expect(screen.getByText("High").className).toBe("table-severity-badge high");
    expect(screen.getByText("Update").className).toBe("table-severity-badge update");
    expect(screen.getByText("Rolling out")).toBeTruthy();

    await waitFor(() => expect((screen.getByRole("button", { name: "Refresh official feed" }) as HTMLButtonElement).disabled).toBe(false));
    down = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh official feed" }));
    expect(await screen.findByText("Feed unavailable")).toBeTruthy();
    expect(screen.getByText("2 verified Search Status events")).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem(ALGORITHM_UPDATES_KEY) ?? "[]")).toHaveLength(2);

    // Without a Search Console property the impact is not asked for.
    fireEvent.click(screen.getByRole("button", { name: "Analyze impact" }));
    expect(await screen.findByText("Select and save a Search Console property in Settings first.")).toBeTruthy();
  });

  it("analyses the selected update for the project's property and shows its figures", async () => {
    scriptedCore({ load_selected_project: () => "3", load_project_google_properties: () => ({ gscProperty: "sc-domain:site.test" }) });
    const service = fakeService({
      "GET /algorithm/updates": () => ({ status: 200, body: { updates: stored } }),
      "GET /algorithm/impact": () => ({ status: 200, body: impact }),
    });
    render(<AlgorithmMonitorView />);
    expect(await screen.findByText("sc-domain:site.test")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Analyze impact" }));
    expect(await screen.findByText("14 days")).toBeTruthy();
    expect(service.sent.find((r) => r.path.startsWith("/algorithm/impact"))?.path).toBe("/algorithm/impact?property=sc-domain%3Asite.test&incident=old1");
    expect(screen.getByText("-12.3%").className).toBe("algorithm-delta down");
    // Largest losses first.
    const links = [...document.querySelectorAll(".algorithm-monitor-view a")].map((a) => a.textContent);
    expect(links).toEqual(["https://site.test/b", "https://site.test/a"]);
    expect(screen.getByText("Review the pages that lost most")).toBeTruthy();

    // Choosing another update clears the shown impact.
    fireEvent.click(screen.getByRole("button", { name: "Select Stored spam update for impact analysis" }));
    expect(screen.queryByText("14 days")).toBeNull();
  });
});
