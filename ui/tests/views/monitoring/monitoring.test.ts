import { describe, expect, it } from "vitest";
import {
  activityOf,
  chartPoints,
  dbTime,
  figuresOf,
  isDue,
  relativeTime,
  statusText,
  uptimeText,
  uptimeValue,
  visibleMonitors,
  type LocalMonitor,
  type MonitorSnapshot,
} from "../../../src/views/monitoring/monitoring";

const T0 = Date.UTC(2026, 0, 10, 12, 0, 0);
const at = (minutesAgo: number) => new Date(T0 - minutesAgo * 60_000).toISOString().slice(0, 19).replace("T", " ");

let nextId = 1;
function snap(extra: Partial<MonitorSnapshot> = {}): MonitorSnapshot {
  return { id: nextId++, status: 200, responseMs: 40, contentHash: "h", noindex: false, error: "", createdAt: at(1), changed: false, ...extra };
}
function monitor(id: number, latest: MonitorSnapshot | null, extra: Partial<LocalMonitor> = {}): LocalMonitor {
  return { id, projectId: "p", name: `m${id}`, url: `https://site.test/${id}`, expectedStatus: 200, intervalMinutes: 15, alertChannels: [], enabled: true, createdAt: at(500), latest, ...extra };
}

describe("figures from snapshot lists", () => {
  it.each([
    { name: "no snapshots", histories: [[]], uptime: "—", incidents: 0 },
    { name: "all up", histories: [[snap(), snap({ status: 301 })], [snap()]], uptime: "100.00%", incidents: 0 },
    // Up, down, up, down: half the evidence is good, and the latest failure is an open incident.
    {
      name: "flapping",
      histories: [[snap({ status: 0, error: "timed out", createdAt: at(1) }), snap({ createdAt: at(2) }), snap({ status: 503, createdAt: at(3) })], [snap()]],
      uptime: "50.00%",
      incidents: 1,
    },
    { name: "one of three failed", histories: [[snap({ status: 500 }), snap(), snap()]], uptime: "66.67%", incidents: 1 },
  ])("$name", ({ histories, uptime, incidents }) => {
    const monitors = histories.map((h, i) => monitor(i + 1, h[0] ?? null));
    const figures = figuresOf(monitors, new Map(histories.map((h, i) => [i + 1, h])));
    expect(uptimeText(figures)).toBe(uptime);
    expect(figures.incidents).toBe(incidents);
  });

  it("keeps the newest 72 checks in time order, across monitors", () => {
    const a = Array.from({ length: 40 }, (_, i) => snap({ createdAt: at(2 * i) }));
    const b = Array.from({ length: 40 }, (_, i) => snap({ createdAt: at(2 * i + 1) }));
    const { recentChecks, snapshotCount } = figuresOf([monitor(1, a[0] ?? null), monitor(2, b[0] ?? null)], new Map([[1, a], [2, b]]));
    expect(snapshotCount).toBe(80);
    expect(recentChecks).toHaveLength(72);
    expect(recentChecks[0]?.createdAt).toBe(at(71));
    expect(recentChecks[71]?.createdAt).toBe(at(0));
  });

  it("leaves a monitor never checked out of incidents and the Issues count, but lists it under Issues", () => {
    const monitors = [monitor(1, null), monitor(2, snap())];
    expect(figuresOf(monitors, new Map()).incidents).toBe(0);
    expect(visibleMonitors(monitors, "", "issues").map((m) => m.id)).toEqual([1]);
    expect(visibleMonitors(monitors, "SITE.TEST/2", "all").map((m) => m.id)).toEqual([2]);
  });
});

describe("health and status text", () => {
  it.each([
    { name: "never checked", latest: null, expected: 200, text: "Pending" },
    { name: "redirect expected", latest: snap({ status: 301 }), expected: 301, text: "301 OK" },
    { name: "redirect but noindex", latest: snap({ status: 301, noindex: true }), expected: 301, text: "301 Attention" },
    { name: "other status", latest: snap({ status: 404 }), expected: 200, text: "404 Attention" },
    { name: "failed fetch", latest: snap({ status: 0, error: "connection refused" }), expected: 200, text: "Error" },
  ])("$name", ({ latest, expected, text }) => {
    expect(statusText(monitor(1, latest, { expectedStatus: expected }))).toBe(text);
  });

  it.each([
    [snap({ status: 0, error: "refused" }), "bad", "Endpoint check failed"],
    [snap({ status: 500, changed: true }), "bad", "Endpoint check failed"],
    [snap({ changed: true }), "changed", "Page content changed"],
    [snap(), "good", "Endpoint check passed"],
  ])("activity %#", (s, kind, text) => {
    expect(activityOf(s)).toEqual({ kind, text });
  });
});

describe("due-time rule", () => {
  it.each([
    { name: "never checked", latest: null, interval: 1440, due: true },
    { name: "59 of 60 minutes", latest: snap({ createdAt: at(59) }), interval: 60, due: false },
    { name: "60 of 60 minutes", latest: snap({ createdAt: at(60) }), interval: 60, due: true },
    { name: "unreadable time", latest: snap({ createdAt: "yesterday" }), interval: 5, due: true },
  ])("$name", ({ latest, interval, due }) => {
    expect(isDue(monitor(1, latest, { intervalMinutes: interval }), T0)).toBe(due);
  });

  it("reads the core's time as UTC, whatever the local zone", () => {
    expect(dbTime("2026-01-10 12:00:00")).toBe(T0);
  });
});

describe("relative time", () => {
  it.each([
    [null, "Not checked"],
    [at(0.4), "just now"],
    [at(-5), "just now"],
    [at(59), "59 min ago"],
    [at(90), "2 h ago"],
    [at(1439), "24 h ago"],
  ])("%s", (value, text) => {
    expect(relativeTime(value, T0)).toBe(text);
  });

  it("gives the date from a day on", () => {
    expect(relativeTime(at(1440), T0)).toBe(new Date(T0 - 1440 * 60_000).toLocaleDateString());
  });
});

describe("chart geometry", () => {
  it("draws a single check at the left edge", () => {
    expect(chartPoints([100], "uptime")).toEqual([{ x: 8, y: 25 }]);
  });

  it("scales both lines over the values, a slower response lower", () => {
    expect(chartPoints([100, 0, 100], "uptime").map((p) => p.x)).toEqual([8, 293, 578]);
    expect(chartPoints([0, 200], "response").map((p) => p.y)).toEqual([18, 93]);
  });

  // All-failed checks drew at the all-passed height before.
  it.each([
    ["all passed", [200, 200], [25, 25]],
    ["all failed", [500, 0], [100, 100]],
    ["mixed", [200, 404, 301], [25, 100, 25]],
  ])("draws the uptime of %s checks at the height of what they measured", (_, statuses, ys) => {
    const checks = statuses.map((status, i) => snap({ id: i, status, error: status === 0 ? "refused" : "" }));
    expect(chartPoints(checks.map(uptimeValue), "uptime").map((p) => p.y)).toEqual(ys);
  });
});
