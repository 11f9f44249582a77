import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { RankTrackingPanel } from "../../../src/views/rank-tracking/RankTrackingPanel";
import { PROVIDER_NEEDED_TEXT } from "../../../src/service/serp";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  setTransport(undefined);
  vi.unstubAllGlobals();
});

function mount(routes: Parameters<typeof fakeService>[0], defaultDomain = "") {
  const service = fakeService(routes);
  const trackers: Record<string, unknown>[] = [];
  const core = scriptedCore({
    load_selected_project: () => "p1",
    list_local_rank_trackers: () => trackers,
    create_local_rank_tracker: (args) => {
      trackers.push({ ...args, id: trackers.length + 1 });
      return trackers.length;
    },
    save_local_rank_snapshot: ({ trackerId, position }) => {
      Object.assign(trackers[Number(trackerId) - 1] ?? {}, { position, checkedAt: "2026-01-10 12:00:00" });
      return null;
    },
  });
  render(<RankTrackingPanel defaultDomain={defaultDomain} />);
  return { core, service, loaded: () => waitFor(() => expect(core.count("list_local_rank_trackers")).toBe(1)) };
}

const type = (keywords: string, domain?: string) => {
  if (domain !== undefined) fireEvent.change(screen.getByLabelText("Domain to track"), { target: { value: domain } });
  fireEvent.change(screen.getByLabelText("Keywords"), { target: { value: keywords } });
  fireEvent.click(screen.getByRole("button", { name: "Add and check now" }));
};

describe("daily rank tracking", () => {
  it("says a provider is needed and records no position when none is configured", async () => {
    const { core, loaded } = mount({}, "https://www.site.test/");
    await loaded();
    expect(screen.getByPlaceholderText("site.test")).toBeTruthy();
    type("seo audit, crawl budget");
    await screen.findByText(PROVIDER_NEEDED_TEXT);
    // The first keyword's tracker exists and waits; the loop stopped there.
    expect(core.count("create_local_rank_tracker")).toBe(1);
    expect(core.count("save_local_rank_snapshot")).toBe(0);
    // Nothing was measured: no position and no movement are shown.
    const row = (await screen.findByText(/Waiting for first check/)).closest("li") as HTMLElement;
    expect(within(row).getByText("—")).toBeTruthy();
    expect(within(row).queryByText(">100")).toBeNull();
    expect(within(row).queryByText("No change")).toBeNull();
  });

  it("measures each keyword in typed order with the configured provider", async () => {
    const { core, loaded } = mount({
      "GET /serp/search": () => ({ status: 200, body: { organic: [{ link: "https://a.test/" }, { link: "https://example.com/x", position: 5 }] } }),
    });
    await loaded();
    type("one;two", "https://WWW.Example.com/blog");
    await screen.findByText("2 keywords added. The first measurement was requested now.");
    expect(core.calls.filter((c) => c.command === "create_local_rank_tracker").map((c) => [c.args.keyword, c.args.domain, c.args.country])).toEqual([
      ["one", "example.com", "us"],
      ["two", "example.com", "us"],
    ]);
    expect(core.calls.filter((c) => c.command === "save_local_rank_snapshot").map((c) => c.args)).toEqual([
      { trackerId: 1, position: 5, rankingUrl: "https://example.com/x" },
      { trackerId: 2, position: 5, rankingUrl: "https://example.com/x" },
    ]);
    expect(screen.getAllByText("#5")).toHaveLength(2);
    expect(screen.getAllByText("96 up")).toHaveLength(2);
  });

  it("asks for a domain and keywords", async () => {
    const { core } = mount({});
    await screen.findByPlaceholderText("Domain to track");
    type("seo");
    expect(screen.getByText("Enter a domain and at least one keyword.")).toBeTruthy();
    expect(core.count("create_local_rank_tracker")).toBe(0);
  });
});
