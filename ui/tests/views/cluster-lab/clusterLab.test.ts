import { describe, expect, it } from "vitest";
import { clusterResults, keywordIntent, memberOverlap, parseKeywords, type SerpClusterResult } from "../../../src/views/cluster-lab/clusterLab";

const r = (keyword: string, urls: number[]): SerpClusterResult => ({ keyword, intent: "Informational", urls: urls.map((u) => `https://r.test/${u}`) });

// A and B share 3 URLs, B and C share 3, A and C none; D shares 2 with A, 3 with B and 4 with C.
const A = r("A", [1, 2, 3, 4, 5]);
const B = r("B", [1, 2, 3, 6, 7, 8]);
const C = r("C", [6, 7, 8, 9, 10, 11]);
const D = r("D", [1, 2, 8, 9, 10, 11]);
const groups = (t: number) => clusterResults([A, B, C, D], t).map((c) => c.keywords.map((k) => k.keyword).join(""));

describe("SERP-overlap clusters", () => {
  it.each([
    [2, ["ABCD"]],
    [3, ["ABCD"]],
    [4, ["A", "B", "CD"]],
    [0, ["ABCD"]],
    [11, ["A", "B", "C", "D"]],
  ])("at threshold %i the groups are %j", (t, expected) => {
    expect(groups(t)).toEqual(expected);
  });

  it("joins through a chain, keeps the first keyword as preferred and shows each member's best overlap", () => {
    const [cluster] = clusterResults([A, B, C], 3);
    expect(cluster?.preferredKeyword).toBe("A");
    expect(cluster ? memberOverlap(cluster, A) : -1).toBe(3);
    expect(cluster?.sharedUrls).toEqual(["https://r.test/1", "https://r.test/2", "https://r.test/3", "https://r.test/6", "https://r.test/7", "https://r.test/8"]);
  });

  it.each([
    [[3, 4], 2],
    [[3, 3], 1],
  ])("a keyword sharing %j with clusters 1 and 2 joins cluster %i", ([one, two], joined) => {
    const first = r("first", [1, 2, 3, 4, 5, 6]);
    const second = r("second", [11, 12, 13, 14, 15, 16]);
    const late = r("late", [...[1, 2, 3, 4, 5, 6].slice(0, one), ...[11, 12, 13, 14, 15, 16].slice(0, two)]);
    const clusters = clusterResults([first, second, late], 3);
    expect(clusters.find((c) => c.keywords.includes(late))?.id).toBe(joined);
  });

  it("splits pasted keywords on lines, commas and semicolons and drops repeats", () => {
    expect(parseKeywords("alpha\nbeta, alpha; gamma\r\n\n ")).toEqual(["alpha", "beta", "gamma"]);
  });

  it.each([
    ["best pond pump", "Commercial"],
    ["pump flow calculator", "Tool"],
    ["testimonials", "Tool"],
    ["how pumps work", "Informational"],
  ])("%s has %s intent", (keyword, intent) => {
    expect(keywordIntent(keyword)).toBe(intent);
  });
});
