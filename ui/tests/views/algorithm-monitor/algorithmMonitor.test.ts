import { describe, expect, it } from "vitest";
import {
  endSortValue,
  evidenceDays,
  incidentUrl,
  positionSortValue,
  readUpdates,
  severityClass,
  severityLabel,
} from "../../../src/views/algorithm-monitor/algorithmMonitor";

describe("the severity badge", () => {
  it.each([
    ["HIGH", "High", "table-severity-badge high"],
    ["  medium ", "Medium", "table-severity-badge medium"],
    ["Critical", "Critical", "table-severity-badge critical"],
    [undefined, "Update", "table-severity-badge update"],
    ["   ", "Update", "table-severity-badge update"],
    // Every run of other characters is one dash, so the class stays a single token.
    ["Very High!!", "Very high!!", "table-severity-badge very-high-"],
    ["p1 outage", "P1 outage", "table-severity-badge p-outage"],
  ])("%j reads %j with %j", (severity, label, cls) => {
    expect(severityLabel(severity)).toBe(label);
    expect(severityClass(severity)).toBe(cls);
  });
});

describe("evidence window days", () => {
  it.each([
    ["the 1st to the 14th", "2026-03-01T00:00:00Z", "2026-03-14T00:00:00Z", 14],
    ["one day", "2026-03-01", "2026-03-01", 1],
    // A clock change inside the window moves the span by an hour; rounding keeps whole days.
    ["across a month end", "2026-01-25T00:00:00Z", "2026-02-07T01:00:00Z", 14],
    ["an unreadable end", "2026-03-01", "", 0],
  ])("%s", (_, start, end, days) => {
    expect(evidenceDays(start, end)).toBe(days);
  });
});

describe("the feed", () => {
  it("counts anything but an array as empty and drops elements without an id", () => {
    for (const value of [undefined, null, "x", { updates: [] }, 3]) expect(readUpdates(value)).toEqual([]);
    const updates = readUpdates([{ id: "a1", external_desc: "Core update", begin: "2026-03-01T10:00:00Z", uri: "incidents/a1" }, { external_desc: "no id" }, 7]);
    expect(updates).toEqual([
      { id: "a1", external_desc: "Core update", status_impact: "", begin: "2026-03-01T10:00:00Z", end: undefined, severity: undefined, uri: "incidents/a1" },
    ]);
    expect(incidentUrl(updates[0]!)).toBe("https://status.search.google.com/incidents/a1");
  });

  it("sorts rolling-out updates after every ended one and pages without a position at 101", () => {
    const [ended, rolling] = readUpdates([
      { id: "1", begin: "2026-03-01", end: "2026-03-14T00:00:00Z" },
      { id: "2", begin: "2026-04-01" },
    ]);
    expect(endSortValue(rolling!)).toBeGreaterThan(endSortValue(ended!));
    expect(endSortValue(rolling!)).toBe(Number.MAX_SAFE_INTEGER);
    expect([positionSortValue(undefined), positionSortValue(3.2)]).toEqual([101, 3.2]);
  });
});
