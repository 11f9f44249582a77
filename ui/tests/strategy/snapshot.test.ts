import { describe, expect, it } from "vitest";
import {
  buildSnapshot,
  commonTokenLimit,
  crawlSignature,
  readStoredSnapshot,
  type RowLike,
} from "../../src/strategy/snapshot";

const NOW = new Date("2026-03-01T10:00:00Z");

function page(url: string, title: string, extra: RowLike = {}): RowLike {
  return { url, title, h1: "", contentType: "text/html", indexability: "Indexable", inlinks: 1, outgoingUrls: [], ...extra };
}

const build = (rows: RowLike[], more: Partial<Parameters<typeof buildSnapshot>[0]> = {}) =>
  buildSnapshot({ projectId: "7", rows, now: NOW, ...more });

describe("strategy snapshot", () => {
  it.each([
    [100, 50],
    [1000, 50],
    [2500, 100],
    [5000, 200],
    [10000, 200],
  ])("common-token limit for %i pages is %i", (n, limit) => {
    expect(commonTokenLimit(n)).toBe(limit);
  });

  it("keeps indexable HTML pages only, yet signs every row of the crawl", () => {
    const rows = [
      page("https://s.test/", "Home", { contentType: "text/html; charset=utf-8", inlinks: 3, outgoingUrls: ["a", "b"] }),
      page("https://s.test/x.pdf", "Manual", { contentType: "application/pdf", inlinks: 2 }),
      page("https://s.test/private", "Private", { indexability: "Non-Indexable", inlinks: undefined, outgoingUrls: ["c"] }),
    ];
    const snapshot = build(rows);
    expect(snapshot.pages.map((p) => p.url)).toEqual(["https://s.test/"]);
    expect(snapshot.crawlSignature).toBe("7:3:https://s.test/:https://s.test/private:8");
    expect(crawlSignature("7", [])).toBe("7:0:::0");
    const empty = build([]);
    expect([empty.pages, empty.clusters, empty.cannibal, empty.links, empty.entities, empty.orphanPages]).toEqual([[], [], [], [], [], []]);
  });

  it("groups pages by their first path segment, largest group first", () => {
    const snapshot = build([
      page("https://s.test/", "Home"),
      page("https://s.test/blog/a", "Alpha"),
      page("not a url", "Broken"),
      page("https://s.test/docs/x", "Xray"),
      page("https://s.test/blog/b/", "Bravo"),
    ]);
    expect(snapshot.clusters.map((c) => [c.name, c.count])).toEqual([
      ["Homepage", 2],
      ["blog", 2],
      ["docs", 1],
    ]);
  });

  // Pair scores are Jaccard over title+H1 tokens (words of four letters or more).
  it.each([
    ["alpha bravo charlie delta", "alpha bravo charlie echo", 0.6, true],
    ["alpha bravo charlie delta echo foxtrot golf", "alpha bravo charlie delta echo hotel india", 5 / 9, true],
    ["alpha bravo charlie delta", "alpha bravo charlie delta echo hotel india kilo", 0.5, false],
    ["alpha bravo", "alpha charlie", 1 / 3, false],
  ])("titles %j and %j score %d (pair: %s)", (a, b, score, paired) => {
    const snapshot = build([page("https://s.test/a", a), page("https://s.test/b", b)]);
    if (paired) expect(snapshot.cannibal.map((p) => [p.a.url, p.b.url, p.score])).toEqual([["https://s.test/a", "https://s.test/b", score]]);
    else expect(snapshot.cannibal).toEqual([]);
  });

  it("finds no pair for pages that share only common tokens", () => {
    const filler = Array.from({ length: 52 }, (_, i) => page(`https://s.test/p${i}`, `Shop Brand item${i}x`));
    const snapshot = build([...filler, page("https://s.test/x", "Shop Brand"), page("https://s.test/y", "Shop Brand")]);
    expect(snapshot.cannibal).toEqual([]);
    // The common tokens still count as entities.
    expect(snapshot.entities.slice(0, 2)).toEqual([
      { entity: "shop", count: 54 },
      { entity: "brand", count: 54 },
    ]);
  });

  it("suggests links to the least-linked related pages, never to one the source already links to", () => {
    const snapshot = build([
      page("https://s.test/guide", "Garden pond guide", { outgoingUrls: ["https://s.test/pond-pumps/"] }),
      page("https://s.test/pond-pumps", "Garden pond pumps", { inlinks: 0 }),
      page("https://s.test/pond-liners", "Garden pond liners", { inlinks: 9 }),
      page("https://s.test/pond-fish", "Garden pond fish", { inlinks: 2 }),
    ]);
    const fromGuide = snapshot.links.filter((l) => l.from.url === "https://s.test/guide").map((l) => l.to.url);
    expect(fromGuide).toEqual(["https://s.test/pond-fish", "https://s.test/pond-liners"]);
    const inlinks = snapshot.links.map((l) => l.to.inlinks);
    expect(inlinks).toEqual([...inlinks].sort((a, b) => a - b));
    expect(snapshot.links[0]?.to.url).toBe("https://s.test/pond-pumps");
    expect(snapshot.orphanPages.map((p) => p.url)).toEqual(["https://s.test/pond-pumps"]);
  });

  it("anchors a Search Console query on a related source that does not link to its landing page yet", () => {
    const rows = [
      page("https://s.test/pumps", "Pond pumps"),
      page("https://s.test/guide", "Pond pumps buying guide"),
      page("https://s.test/fish", "Pond fish", { outgoingUrls: ["https://s.test/pumps"] }),
    ];
    const gscRows = [
      { keys: ["pond pumps", "https://s.test/pumps/"], impressions: 40, position: 7.25 },
      { keys: ["pond pumps", "https://s.test/not-crawled"], impressions: 90, position: 3 },
      { keys: ["", "https://s.test/pumps"], impressions: 99, position: 1 },
    ];
    const snapshot = build(rows, { gscRows, gscProperty: "sc-domain:s.test" });
    expect(snapshot.queryAnchors.map((a) => [a.query, a.from.url, a.to.url, a.impressions, a.relevance])).toEqual([
      ["pond pumps", "https://s.test/guide", "https://s.test/pumps", 40, 0.5],
    ]);
  });

  it("turns saved SERP-overlap results into ownership entries at three shared URLs", () => {
    const urls = Array.from({ length: 10 }, (_, i) => `https://r.test/${i + 1}`);
    const serpClusters = [
      { keyword: "A", urls: ["https://s.test/guide", ...urls.slice(1)] },
      { keyword: "B", urls: [...urls.slice(1, 4), "https://x.test/1"] },
      { keyword: "C", urls: ["https://x.test/2"] },
    ];
    const snapshot = build([page("https://s.test/guide/", "Guide")], { serpClusters });
    expect(snapshot.portfolio.map((e) => [e.name, e.keywords, e.owned, e.coverage])).toEqual([
      // 1 owned of 11 distinct URLs
      ["A", ["A", "B"], ["https://s.test/guide"], 9],
      ["C", ["C"], [], 0],
    ]);
    expect(snapshot.portfolio[0]?.competitors).toHaveLength(10);
  });

  it("reads a stored snapshot over the empty one and ignores an unreadable one", () => {
    expect(readStoredSnapshot("{not json", "7")).toBeUndefined();
    const read = readStoredSnapshot(JSON.stringify({ crawlSignature: "7:1", links: "oops", gscProperty: "p" }), "7");
    expect(read?.links).toEqual([]);
    expect(read?.clusters).toEqual([]);
    expect([read?.projectId, read?.crawlSignature, read?.gscProperty]).toEqual(["7", "7:1", "p"]);
  });
});
