import { describe, expect, it } from "vitest";
import { effectiveBand, filterRows, sortRows, topOpportunities, type Drilldown, type OpportunityRow, type RowFilter } from "../../../src/views/seo-opportunities/opportunities";

const row = (position: number, extra: Partial<OpportunityRow> = {}): OpportunityRow => ({
  query: `q${position}`, page: "https://s.test/", intent: "Informational", clicks: 1, impressions: 100, ctr: 0.01, position, ctrGap: 0, score: 50, action: "Improve title", ...extra,
});
const none: RowFilter = { drilldown: {}, band: "all", intent: "all", minImpressions: "0", search: "" };
const positions = (rows: OpportunityRow[], f: Partial<RowFilter>) => filterRows(rows, { ...none, ...f }).map((r) => r.position);
const rows = [row(2), row(3.9), row(4), row(12), row(30), row(30.1), row(60)];

describe("ranking opportunity filters", () => {
  it.each<[string, Partial<RowFilter>, number[]]>([
    ["the default band 4–30", {}, [4, 12, 30]],
    ["a Top 3 drilldown", { drilldown: { position: { min: 0, max: 3, label: "Top 3" } } }, [2, 3.9].filter((p) => p <= 3)],
    ["a 51–100 drilldown", { drilldown: { position: { min: 51, max: 100 } } }, [60]],
    ["the 11–20 band", { band: "11-20" }, [12]],
    ["a query drilldown, any position", { drilldown: { query: "Q60" } }, [60]],
    ["a minimum of 101 impressions", { minImpressions: "101" }, []],
    ["a negative minimum", { minImpressions: "-5" }, [4, 12, 30]],
    ["an empty minimum", { minImpressions: "" }, [4, 12, 30]],
    ["a search over query, page, intent and action", { search: "  IMPROVE " }, [4, 12, 30]],
  ])("%s", (_name, f, expected) => {
    expect(positions(rows, f)).toEqual(expected);
  });

  it("keeps only rows with 50+ impressions and a positive CTR gap for the CTR card", () => {
    const set = [row(5, { ctrGap: 2 }), row(6, { ctrGap: 0 }), row(7, { ctrGap: 3, impressions: 49 })];
    expect(positions(set, { drilldown: { lowCtr: true } })).toEqual([5]);
  });

  it.each<[Drilldown, string, string]>([
    [{ position: { min: 0, max: 3 } }, "all", "top-3"],
    [{ position: { min: 1, max: 10 } }, "all", "4-10"],
    [{ position: { min: 51, max: 100 } }, "all", "all"],
    [{}, "21-50", "21-50"],
  ])("drilldown %j with select %s shows %s", (drilldown, selected, band) => {
    expect(effectiveBand(drilldown, selected as RowFilter["band"])).toBe(band);
  });

  it("sorts by character code with ties in answer order, and highlights the three best scores", () => {
    const set = [row(5, { query: "b", score: 70 }), row(6, { query: "B", score: 90 }), row(7, { query: "a", score: 70 }), row(8, { score: 90 })];
    expect(sortRows(set, (r) => r.query, "asc").map((r) => r.query)).toEqual(["B", "a", "b", "q8"]);
    expect(topOpportunities(set).map((r) => r.position)).toEqual([6, 8, 5]);
  });
});
