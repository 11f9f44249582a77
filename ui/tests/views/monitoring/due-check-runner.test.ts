import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../src/core/transport";
import { startDueCheckRunner } from "../../../src/views/monitoring/dueCheckRunner";
import { checkDueMonitors } from "../../../src/views/monitoring/dueChecks";
import { monitorOf } from "../../../src/views/monitoring/monitoring";
import { fakeService } from "../../fakeService";
import { scriptedCore, type Handler } from "../crawl/scriptedCore";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const minutesAgo = (m: number) => new Date(NOW - m * 60_000).toISOString().slice(0, 19).replace("T", " ");

// A core whose page checks wait until the test lets them finish, like a page that stalls.
function stallingCore(extra: Record<string, Handler> = {}) {
  const pending: (() => void)[] = [];
  const core = scriptedCore({
    load_selected_project: () => "p1",
    list_local_monitors: () => [
      { id: 1, intervalMinutes: 5, latest: null },
      { id: 2, intervalMinutes: 60, latest: { createdAt: minutesAgo(57) } },
      { id: 3, intervalMinutes: 60, latest: { createdAt: minutesAgo(60) } },
    ],
    run_local_monitor: () => new Promise<null>((resolve) => pending.push(() => resolve(null))),
    list_local_rank_trackers: () => [],
    ...extra,
  });
  const releaseAll = async () => {
    while (pending.length > 0) {
      pending.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    }
  };
  return { core, pending, releaseAll };
}

let stop: (() => void) | undefined;
beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setTransport(undefined);
});

describe("due-check runner", () => {
  it("checks due monitors at start; a check slower than a minute delays the next pass instead of overlapping", async () => {
    const { core, pending, releaseAll } = stallingCore();
    stop = startDueCheckRunner();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls.filter((c) => c.command === "run_local_monitor").map((c) => c.args)).toEqual([{ monitorId: 1 }]);

    // Two minutes of a stalled check: no second list, no second check.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(core.count("list_local_monitors")).toBe(1);
    expect(pending).toHaveLength(1);

    await releaseAll();
    // Two minutes later monitor 2 is 59 of its 60 minutes old, not due; monitor 3 is; then the trackers.
    expect(core.calls.filter((c) => c.command === "run_local_monitor").map((c) => c.args)).toEqual([{ monitorId: 1 }, { monitorId: 3 }]);
    expect(core.count("list_local_rank_trackers")).toBe(1);

    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.count("list_local_monitors")).toBe(2);
    await releaseAll();
  });

  it("refreshes the rule set first and does nothing more without a project; stopping ends the passes", async () => {
    const refreshRules = vi.fn(() => Promise.reject(new Error("offline")));
    const core = scriptedCore({ load_selected_project: () => "" });
    stop = startDueCheckRunner({ refreshRules });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(refreshRules).toHaveBeenCalledTimes(2);
    expect(core.calls.map((c) => c.command)).toEqual(["load_selected_project", "load_selected_project"]);
    stop();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(refreshRules).toHaveBeenCalledTimes(2);
  });

  it("swallows failed checks and measures due trackers, storing a position only from real results", async () => {
    const service = fakeService({
      "GET /serp/search": (_body, path) =>
        path.includes("q=crawl%20budget")
          ? { status: 200, body: { organic: [{ link: "https://blog.site.test/" }, { link: "https://www.site.test/x" }] } }
          : { status: 502, body: { error: "Search provider failed" } },
    });
    const core = scriptedCore({
      load_selected_project: () => "p1",
      list_local_monitors: () => [{ id: 1, intervalMinutes: 5, latest: null }],
      run_local_monitor: () => Promise.reject("connection refused"),
      list_local_rank_trackers: () => [
        { id: 7, keyword: "seo", domain: "site.test", country: "us", language: "en" },
        { id: 8, keyword: "crawl budget", domain: "site.test", country: "us", language: "en" },
      ],
      save_local_rank_snapshot: () => null,
    });
    stop = startDueCheckRunner();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.sent.map((r) => r.path)).toEqual([
      "/serp/search?q=seo&country=us&language=en&device=desktop",
      "/serp/search?q=crawl%20budget&country=us&language=en&device=desktop",
    ]);
    expect(core.calls.filter((c) => c.command === "save_local_rank_snapshot").map((c) => c.args)).toEqual([
      { trackerId: 8, position: 2, rankingUrl: "https://www.site.test/x" },
    ]);
  });

  it("without a search-results provider records nothing and asks once per pass", async () => {
    const service = fakeService({}); // no search route: 404
    const core = scriptedCore({
      load_selected_project: () => "p1",
      list_local_monitors: () => [],
      list_local_rank_trackers: () => [
        { id: 7, keyword: "a", domain: "site.test", country: "us", language: "en" },
        { id: 8, keyword: "b", domain: "site.test", country: "us", language: "en" },
      ],
      save_local_rank_snapshot: () => null,
    });
    stop = startDueCheckRunner();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(service.sent).toHaveLength(2);
    expect(core.count("save_local_rank_snapshot")).toBe(0);
  });
});

describe("shared monitor checks", () => {
  it("never checks a monitor the other pass is still checking", async () => {
    const { core, releaseAll } = stallingCore();
    const monitors = [monitorOf({ id: 42, intervalMinutes: 5, latest: null })];
    const first = checkDueMonitors(monitors);
    await vi.advanceTimersByTimeAsync(0);
    const second = checkDueMonitors(monitors);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.count("run_local_monitor")).toBe(1);
    await releaseAll();
    await Promise.all([first, second]);
  });
});
