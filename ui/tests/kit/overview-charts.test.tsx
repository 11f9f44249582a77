import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import {
  MetricTrendChart,
  PositionDistribution,
  PositionTrendChart,
  TrafficTrendChart,
  bucketCounts,
  formatAxisValue,
  niceCeiling,
  positionGeometry,
  trafficGeometry,
} from "../../src/kit";

afterEach(cleanup);

const day = (date: string, clicks: number, impressions: number, position = 5) => ({ date, clicks, impressions, position });
const observation = (position: number) => ({ keys: ["q", "/p"], clicks: 0, impressions: 0, ctr: 0, position });

describe("chart scales", () => {
  it.each([
    [-3, 1],
    [0, 1],
    [1, 1],
    [1.5, 2],
    [3, 5],
    [7, 10],
    [10, 10],
    [120, 200],
    [0.03, 0.05],
  ])("niceCeiling(%d) is %d", (value, ceiling) => {
    expect(niceCeiling(value)).toBeCloseTo(ceiling, 10);
  });

  it.each([
    [0, "0"],
    [2.25, "2.3"],
    [9999, "9,999"],
    [10000, "10K"],
    [12345, "12.3K"],
    [2_500_000, "2.5M"],
  ])("formatAxisValue(%d) is %s (in an English locale)", (value, text) => {
    expect(formatAxisValue(value)).toBe(text);
  });
});

describe("trend geometry", () => {
  it("spreads points over the plot on their own scales", () => {
    const g = trafficGeometry([0, 60, 120], [0, 3, 7]);
    expect([g.s1, g.s2]).toEqual([200, 10]);
    expect(g.xs).toEqual([42, 300, 558]);
    expect(g.y1).toEqual([144, 144 - 0.3 * 124, 144 - 0.6 * 124]);
    expect(g.y2[2]).toBeCloseTo(144 - 0.7 * 124);
    // A single day sits at the plot's left edge.
    expect(trafficGeometry([5], [1]).xs).toEqual([42]);
  });

  it("leaves out absent positions and draws position 1 at the top, beyond 100 at the bottom", () => {
    const g = positionGeometry([day("a", 0, 0, 1), day("b", 0, 0, 0), day("c", 0, 0, Number.NaN), day("d", 0, 0, 140)]);
    expect(g.drawn.map((d) => d.date)).toEqual(["a", "d"]);
    expect(g.xs).toEqual([38, 282]);
    expect(g.ys).toEqual([12, 76]);
  });

  it("a hover zone shows the active point's dots and tooltip, and leaving clears them", () => {
    const { container } = render(<TrafficTrendChart days={[day("2026-01-01", 3, 120), day("2026-01-02", 7, 60)]} ga4Days={[]} />);
    const zone = screen.getByRole("img", { name: "2026-01-02: 60 impressions, 7 clicks" });
    expect(zone.getAttribute("width")).toBe("258");
    fireEvent.focus(zone);
    expect(container.querySelectorAll(".chart-active-dot")).toHaveLength(2);
    const tip = container.querySelector(".chart-tooltip rect");
    // Kept inside the plot: 558 − 184.
    expect(tip?.getAttribute("x")).toBe("374");
    expect(container.querySelector(".chart-tooltip")?.textContent).toContain("Impressions: 60");
    fireEvent.blur(zone);
    expect(container.querySelector(".chart-tooltip")).toBeNull();
  });

  it("switches to sessions with only Analytics days, and says so without any days", () => {
    render(<TrafficTrendChart days={[]} ga4Days={[{ date: "d1", sessions: 4, engaged: 2, conversions: 0 }]} />);
    expect(screen.getByText("Organic sessions")).toBeTruthy();
    expect(screen.getByRole("img", { name: "d1: 4 sessions, 2 engaged sessions" }).getAttribute("width")).toBe("516");
    cleanup();
    render(<TrafficTrendChart days={[]} ga4Days={[]} />);
    expect(screen.getByText("Connect Search Console or GA4 to display the 28-day trend.")).toBeTruthy();
  });

  it("labels the metric and position trends", () => {
    render(<MetricTrendChart days={[day("d1", 3, 0), day("d2", 12_000, 0)]} metric="clicks" />);
    expect(screen.getByRole("img", { name: "Organic clicks trend from 0 to 20000" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "d2: 12000 clicks" })).toBeTruthy();
    render(<PositionTrendChart days={[day("d1", 0, 0, 0)]} />);
    expect(screen.getByText("No position trend available.")).toBeTruthy();
  });
});

describe("position distribution", () => {
  it("buckets 3.0 as top 3, 3.2 as 4–10 and 100.5 in none", () => {
    expect(bucketCounts([3, 3.2, 10, 11, 20.5, 100, 100.5].map(observation))).toEqual([1, 2, 1, 1, 1]);
  });

  it("shows the mean and opens a bucket with its range", () => {
    const onOpen = vi.fn();
    render(<PositionDistribution rows={[observation(2), observation(5)]} onOpen={onOpen} />);
    expect(screen.getByText("3.5")).toBeTruthy();
    expect(screen.getByText("2 query/page observations")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Positions 4–10/ }));
    expect(onOpen).toHaveBeenCalledWith(4, 10, "Positions 4–10");
  });
});
