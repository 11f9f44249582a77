import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { ExpiredDomainsView } from "../../../src/views/expired-domains/ExpiredDomainsView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

const project = { id: 3, name: "Net", domain: "https://www.fibernet.example/", language: "en", market: "US" };

function open(syncAnswer: { status: number; body?: unknown }) {
  scriptedCore({ load_selected_project: () => "3" });
  const service = fakeService({
    "GET /projects": () => ({ status: 200, body: [project] }),
    "GET /integrations/expired-domains": () => syncAnswer,
  });
  const navigate = vi.fn();
  render(<ExpiredDomainsView navigate={navigate} />);
  return { service, navigate };
}

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
  window.localStorage.clear();
});

describe("Expired Domains view", () => {
  it("syncs a stale list on opening, merges it by domain and keeps the project's domain as target", async () => {
    window.localStorage.setItem("expired-candidates", JSON.stringify([{ domain: "fiberspeed.org", dp: 1, bl: 1, source: "import", seenAt: "x" }, { domain: "keep.net", dp: 2 }]));
    window.localStorage.setItem("expired-tld", "all");
    const { service } = open({
      status: 200,
      body: {
        candidates: [{ domain: "fiberspeed.org", dp: 40, bl: 300, aby: 2009, acr: 50, dropped: 0 }, { domain: "nodomain" }, 7],
        fetchedAt: "2026-12-16T10:00:00Z",
        pagesScanned: 4,
        stopReason: "dp below 15",
      },
    });
    await screen.findByText("4 pages scanned · 2 domains · stopped: dp below 15");
    expect(service.calls("GET /integrations/expired-domains?minDp=15&maxPages=100&tld=all")).toHaveLength(1);
    const stored = JSON.parse(window.localStorage.getItem("expired-candidates") ?? "[]") as { domain: string; dp: number; source: string; seenAt: string }[];
    expect(stored.map((c) => [c.domain, c.dp, c.source, c.seenAt])).toEqual([
      ["fiberspeed.org", 40, "public-paginated", "2026-12-16T10:00:00Z"],
      ["keep.net", 2, "import", ""],
      ["nodomain", 0, "public-paginated", "2026-12-16T10:00:00Z"],
    ]);
    expect(window.localStorage.getItem("expired-last-sync")).toBe("2026-12-16T10:00:00Z");
    await waitFor(() => expect((screen.getByLabelText("Target website") as HTMLInputElement).value).toBe("fibernet.example"));
    // The target is not stored until it is edited.
    expect(window.localStorage.getItem("expired-target")).toBeNull();
  });

  it("says the list is not set up when the service has no list source, and links to Settings → Integrations", async () => {
    const { navigate } = open({ status: 409, body: { error: "Set up the expired-domain list source" } });
    await screen.findByText(/The public expired-domain list is not set up/);
    fireEvent.click(screen.getByRole("button", { name: "Settings → Integrations" }));
    // The Integrations section itself, not the Settings tab it sits in.
    expect(navigate).toHaveBeenCalledWith("Settings/Integrations");
    expect(window.localStorage.getItem("expired-last-sync")).toBeNull();
  });

  it("does not sync a fresh list, and reports an import without a valid domain", async () => {
    window.localStorage.setItem("expired-last-sync", new Date().toISOString());
    const { service } = open({ status: 500 });
    fireEvent.click(screen.getByRole("button", { name: "Import export" }));
    fireEvent.change(screen.getByLabelText("Marketplace export"), { target: { value: "Domain,BL\nnodot,3" } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze domains" }));
    expect(await screen.findByText("No valid domains found. Paste CSV/TSV with Domain, BL, DP, ABY and optional ACR columns.")).toBeTruthy();
    expect(screen.getByLabelText("Marketplace export")).toBeTruthy();
    expect(service.sent.filter((r) => r.path.startsWith("/integrations"))).toHaveLength(0);
  });
});
