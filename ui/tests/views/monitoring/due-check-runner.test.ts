import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../src/core/transport";
import { startDueCheckRunner } from "../../../src/views/monitoring/dueCheckRunner";
import { checkDueMonitors } from "../../../src/views/monitoring/dueChecks";
import { monitorOf } from "../../../src/views/monitoring/monitoring";
import { apiRequest } from "../../../src/service/api";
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
beforeEach(async () => {
  // The account settings have been read, as in a window that has been open a while: a check
  // then starts without waiting for them.
  fakeService({ "GET /settings": () => ({ status: 200, body: {} }) });
  await apiRequest("/settings");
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
    expect(service.sent.map((r) => r.path).filter((path) => path.startsWith("/serp/"))).toEqual([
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
  it("reports every check's outcome to the service, judged against the expected status", async () => {
    const service = fakeService({ "POST /monitor-checks": () => ({ status: 200, body: { state: "incident", notified: true } }) });
    const answers = [
      { id: 9, status: 404, responseMs: 5, contentHash: "", noindex: false, error: "", createdAt: minutesAgo(0), changed: false },
      { id: 10, status: 200, responseMs: 5, contentHash: "", noindex: true, error: "", createdAt: minutesAgo(0), changed: false },
    ];
    const core = scriptedCore({ run_local_monitor: () => answers.shift() ?? Promise.reject("connection refused") });
    const monitor = monitorOf({
      ...{ id: 5, projectId: "p1", name: "Status", url: "http://127.0.0.1:8080/status", expectedStatus: 200 },
      ...{ intervalMinutes: 5, alertChannels: ["in-app"], createdAt: "2026-01-10 08:00:00", latest: null },
    });
    await checkDueMonitors([monitor]);
    await checkDueMonitors([monitor]);
    // A check that stored nothing has no outcome to report.
    await checkDueMonitors([monitor]);
    expect(core.count("run_local_monitor")).toBe(3);
    const reports = service.calls("POST /monitor-checks").map((r) => r.body);
    expect(reports).toEqual([
      {
        ...{ projectId: "p1", monitorId: 5, monitorCreatedAt: "2026-01-10 08:00:00", name: "Status", url: "http://127.0.0.1:8080/status" },
        ...{ expectedStatus: 200, alertChannels: ["in-app"], healthy: false, status: 404, error: "", noindex: false },
      },
      expect.objectContaining({ healthy: false, status: 200, noindex: true }),
    ]);
  });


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
