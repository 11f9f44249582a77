import { describe, expect, it } from "vitest";
import { changeText, isUp, percentChange, readExperiments, todayUtc, windowHint } from "../../../src/views/experiments/experiments";

describe("the percentage change", () => {
  it.each([
    [5, 0, "100.0%", true],
    [0, 0, "0.0%", true],
    [150, 200, "-25.0%", false],
    [0, 40, "-100.0%", false],
    [300, 200, "50.0%", true],
    [2, 3, "-33.3%", false],
  ])("latest %d against baseline %d reads %s", (latest, baseline, shown, up) => {
    const pct = percentChange(latest, baseline);
    expect(changeText(pct)).toBe(shown);
    expect(isUp(pct)).toBe(up);
  });
});

it("reads missing GA4 figures as absent and never-measured as no lastMeasured", () => {
  const [e] = readExperiments([{ id: 4, url: "https://site.test/guide", releaseDate: "2026-03-01", baseline: { clicks: 3 }, latest: null }]);
  expect(e).toMatchObject({ note: "", baseline: { clicks: 3, impressions: 0, position: 0, ctr: 0 }, latest: { clicks: 0 } });
  expect(e?.ga4Baseline).toBeUndefined();
  expect(e?.lastMeasured).toBeUndefined();
});

it("dates the form in UTC and names missing properties in the hint", () => {
  expect(todayUtc(new Date("2026-03-01T23:30:00-05:00"))).toBe("2026-03-02");
  expect(windowHint("", "")).toContain("GSC property: not selected in Settings.");
  expect(windowHint("sc-domain:site.test", "")).toContain("GA4 property: optional / not selected.");
});
