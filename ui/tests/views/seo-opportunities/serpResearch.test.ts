import { describe, expect, it } from "vitest";
import {
  addToHistory,
  analysePage,
  compareResults,
  competitorGap,
  domainKey,
  domainPosition,
  groupPhrases,
  type HistoryEntry,
  type PageAnalysis,
} from "../../../src/views/seo-opportunities/serpResearch";

const results = (links: string[]) => ({ organic: links.map((link, i) => ({ position: i + 1, link, title: "", snippet: "" })) });
const entry = (id: string, data = results([]), trackedDomain = ""): HistoryEntry => ({
  id, searchedAt: "", query: id, targetUrl: "", trackedDomain, data, serpInsights: [], targetInsight: null,
});
const analysis = (entities: string[], extra: Partial<PageAnalysis> = {}): PageAnalysis => ({
  url: "https://r.test/", title: "", h1: "", headings: [], words: 100, schema: 0, links: 10, entities, pageType: "Editorial", ...extra,
});

describe("SERP research", () => {
  it.each([
    ["sc-domain:WWW.Example.COM", "example.com"],
    ["SC-DOMAIN:shop.example.com", "shop.example.com"],
    ["https://www.example.com/path?q=1", "example.com"],
    ["  ", ""],
    ["http://exa mple", ""],
  ])("domain key of %j is %j", (text, key) => {
    expect(domainKey(text)).toBe(key);
  });

  it("reads a page's facts from its static HTML", () => {
    const html = `<html><head><title>Pump pricing</title><script type="application/ld+json">{}</script></head><body>
      <h1> Solar pumps </h1>
<h2>Flow</h2>
<h3> </h3>
<h3>Noise</h3>
<a href="/a">pumps</a>
<a>no href</a>
      <p>pumps pumps filters filters filters the-best ąśćżź, www</p></body></html>`;
    const page = analysePage("https://r.test/testimonials", html);
    expect(page).toMatchObject({ title: "Pump pricing", h1: "Solar pumps", headings: ["Flow", "Noise"], schema: 1, links: 1, pageType: "Commercial" });
    expect(page.entities).toEqual(["pumps", "filters", "solar", "noise", "the-best", "ąśćżź"]);
    expect(analysePage("https://r.test/testimonials", "<title>Stories</title>").pageType).toBe("Tool");
  });

  it("finds the terms most competitors cover and the target lacks", () => {
    const pages = [analysis(["pumps", "solar", "noise"], { schema: 1, pageType: "Tool" }), analysis(["pumps", "solar"]), analysis(["pumps", "filter"], { words: 301 })];
    const gap = competitorGap(pages, analysis(["solar"]));
    expect(gap).toEqual({ terms: ["pumps", "solar"], missing: ["pumps"], averageWords: 167, averageLinks: 10, dominantType: "Editorial", schemaCoverage: "1/3" });
    expect(competitorGap([], null)).toMatchObject({ averageWords: 0, dominantType: "—", schemaCoverage: "0/0" });
  });

  it("shows the best position of a domain, and its last one in the comparison", () => {
    const now = results(["https://a.test/1", "https://www.b.test/x", "https://c.test/", "https://b.test/y"]);
    expect(domainPosition(now, "b.test")).toEqual({ position: 2, link: "https://www.b.test/x" });
    expect(domainPosition(now, "z.test")).toBeNull();
    const saved = entry("old", results(["https://b.test/y", "https://a.test/1", "https://d.test/"]));
    expect(compareResults(now, saved, "b.test")).toEqual({ shared: 2, entered: 2, dropped: 1, domain: "b.test", previous: "#1", current: "#4" });
    expect(compareResults(now, { ...saved, trackedDomain: "d.test" }, "")).toMatchObject({ domain: "d.test", previous: "#3", current: "—" });
  });

  it("keeps the ten newest searches", () => {
    let history: HistoryEntry[] = [];
    for (let i = 1; i <= 11; i += 1) history = addToHistory(history, entry(String(i)));
    expect(history.map((e) => e.id)).toEqual(["11", "10", "9", "8", "7", "6", "5", "4", "3", "2"]);
  });

  it.each([
    ["seo audit, site audit tool; audit", [["seo audit", "audit"], ["site audit tool"]]],
    ["seo\nseo tips\nseo tips guide", [["seo", "seo tips"], ["seo tips guide"]]],
    ["ab\nab\nx y", [["ab"], ["ab"], ["x y"]]],
  ])("groups %j at a token overlap of 0.45", (text, groups) => {
    expect(groupPhrases(text).map((g) => g.phrases)).toEqual(groups);
  });
});
