import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { ExperimentsView } from "../../../src/views/experiments/ExperimentsView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

const figures = (clicks: number, impressions: number) => ({ clicks, impressions, position: 7.25, ctr: 0.0123 });
const measured = {
  id: 4,
  url: "https://site.test/guide",
  releaseDate: "2026-03-01",
  note: "",
  baseline: figures(200, 0),
  latest: figures(150, 80),
  lastMeasured: "2026-04-01T10:00:00Z",
};
const fresh = { id: 5, url: "https://site.test/new", releaseDate: "2026-03-20", note: "Added a table", baseline: figures(10, 10), latest: figures(0, 0) };

describe("Content Refresh Experiments", () => {
  it("compares measured figures by the percentage rule and offers a first measurement for the fresh one", async () => {
    scriptedCore({ load_selected_project: () => "2" });
    const service = fakeService({
      "GET /settings": () => ({ status: 200, body: { gscProperty: "sc-domain:site.test" } }),
      "GET /experiments": () => ({ status: 200, body: [measured, fresh] }),
      "POST /experiments/5/measure": () => ({ status: 200, body: {} }),
    });
    render(<ExperimentsView />);
    expect(await screen.findByText("https://site.test/guide")).toBeTruthy();
    const [first, second] = [...document.querySelectorAll(".experiment-card")];
    expect(first?.textContent).toContain("200 → 150-25.0%");
    expect(first?.querySelector(".experiment-change.down")).toBeTruthy();
    // Impressions 0 → 80: a full gain; absent GA4 figures: 0 and 0.0 %.
    expect(first?.textContent).toContain("0 → 80100.0%");
    expect(first?.textContent).toContain("GA4 sessions0 → 00.0%");
    expect(first?.textContent).toContain("1.2% → 1.2%");
    expect(first?.textContent).toContain("Refresh measurement");
    expect(second?.textContent).toContain("Measure post-release");
    expect(second?.textContent).not.toContain("Last measured");
    expect(second?.textContent).toContain("10 → —");
    expect(screen.getByText(/GA4 property: optional \/ not selected\./)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Measure post-release" }));
    await waitFor(() => expect(service.calls("POST /experiments/5/measure")).toHaveLength(1));
    await waitFor(() => expect(service.calls("GET /experiments?projectId=2")).toHaveLength(2));
  });

  it("keeps the start button disabled without a Search Console property", async () => {
    scriptedCore({ load_selected_project: () => "2" });
    fakeService({
      "GET /settings": () => ({ status: 200, body: {} }),
      "GET /experiments": () => ({ status: 200, body: [] }),
    });
    render(<ExperimentsView />);
    expect(await screen.findByText("No controlled content refreshes yet.")).toBeTruthy();
    expect(screen.getByText(/GSC property: not selected in Settings\./)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Start experiment" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
