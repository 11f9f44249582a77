import { describe, expect, it } from "vitest";
import {
  clusterOf,
  colourClass,
  columnLayout,
  directoryChips,
  directoryKey,
  emptyRanked,
  foldPages,
  forceLayout,
  graphMl,
  graphMlParts,
  graphPages,
  graphSummary,
  htmlPages,
  matchingPages,
  visibleCount,
  visibleEdges,
} from "../../../src/views/toolbench/graph";

const html = "text/html";
const row = (url: string, depth: number, inlinks: number, outgoingUrls: string[] = [], over: Record<string, unknown> = {}) => ({
  url,
  title: `T ${url}`,
  status: 200,
  contentType: html,
  indexability: "Indexable",
  depth,
  inlinks,
  outgoingUrls,
  ...over,
});

const ROWS = [
  row("https://site.test/", 0, 0, ["https://site.test/blog/", "https://site.test/shop", "https://other.test/x", "https://site.test/file.pdf"]),
  row("https://site.test/blog", 1, 5, ["https://site.test", "https://site.test/blog/a?x=1&y=2"]),
  row("https://site.test/shop", 1, 9, [], { status: 301, indexability: "Non-Indexable" }),
  row("https://site.test/blog/a?x=1&y=2", 2, 0, [], { title: 'Say "hi" & <go>' }),
  row("https://site.test/file.pdf", 1, 1, [], { contentType: "application/pdf" }),
];

describe("graph rows and limits", () => {
  it("keeps HTML rows, filters by URL or title and orders by depth then inlinks", () => {
    expect(graphPages(ROWS, "").map((p) => p.url)).toEqual([
      "https://site.test/",
      "https://site.test/shop",
      "https://site.test/blog",
      "https://site.test/blog/a?x=1&y=2",
    ]);
    expect(graphPages(ROWS, "SAY").map((p) => p.url)).toEqual(["https://site.test/blog/a?x=1&y=2"]);
  });

  it.each([
    [250, "100", "crawl-depth", 100],
    [250, "oops", "crawl-depth", 250],
    [9000, "5000", "crawl-depth", 5000],
    [9000, "5000", "force", 500],
    [9000, "50", "directory-tree", 100],
  ] as const)("%i matching with limit %s in %s shows %i", (matching, limit, layout, shown) => {
    expect(visibleCount(matching, limit, layout)).toBe(shown);
  });
});

describe("ranking folded batch by batch", () => {
  // Few distinct ranks, so most pages tie and only a stable merge keeps crawl order.
  const many = htmlPages(Array.from({ length: 300 }, (_, i) => row(`https://site.test/p${i}${i % 5 === 0 ? "-news" : ""}`, i % 3, (i * 7) % 4)));

  it.each([
    ["", 7, 50],
    ["", 1, 300],
    ["news", 13, 20],
    ["news", 500, 5000],
  ] as const)("filter %j in batches of %i capped at %i matches one sort of every page", (filter, size, cap) => {
    let ranked = emptyRanked();
    for (let at = 0; at < many.length; at += size) ranked = foldPages(ranked, many.slice(at, at + size), filter, cap);
    const all = matchingPages(many, filter);
    expect(ranked.matching).toBe(all.length);
    expect(ranked.top.map((p) => p.url)).toEqual(all.slice(0, cap).map((p) => p.url));
  });
});

describe("edges", () => {
  it("reach pages across a trailing slash and ignore links outside the visible set", () => {
    const pages = graphPages(ROWS, "");
    expect(visibleEdges(pages)).toEqual([
      { from: 0, to: 2 },
      { from: 0, to: 1 },
      { from: 2, to: 0 },
      { from: 2, to: 3 },
    ]);
  });

  it("stop at 1,500 per source node", () => {
    const pages = graphPages([row("https://a.test/", 0, 1, Array.from({ length: 2000 }, () => "https://b.test/")), row("https://b.test/", 1, 1)], "");
    expect(visibleEdges(pages)).toHaveLength(1500);
  });
});

describe("layouts", () => {
  it("places nodes column by column", () => {
    const pages = graphPages(ROWS, "");
    expect(columnLayout(pages, "crawl-depth")).toEqual([
      { x: 80, y: 70 },
      { x: 310, y: 70 },
      { x: 310, y: 112 },
      { x: 540, y: 70 },
    ]);
    // Directory level: "/" has none, "/blog/a" two segments.
    expect(columnLayout(pages, "directory-tree").map((p) => p.x)).toEqual([80, 310, 310, 540]);
  });

  it("keeps force positions inside the stage", () => {
    const pages = graphPages(
      Array.from({ length: 60 }, (_, i) => row(`https://site.test/p${i}`, i % 4, i, [`https://site.test/p${(i + 1) % 60}`])),
      "",
    );
    const points = forceLayout(pages);
    expect(points).toHaveLength(60);
    for (const p of points) {
      expect(p.x).toBeGreaterThanOrEqual(35);
      expect(p.x).toBeLessThanOrEqual(1245);
      expect(p.y).toBeGreaterThanOrEqual(35);
      expect(p.y).toBeLessThanOrEqual(785);
    }
  });
});

describe("classes, chips and summary", () => {
  it.each([
    ["status", { status: 404 }, "graph-error"],
    ["status", { status: 302 }, "graph-redirect"],
    ["status", { status: 200 }, "graph-ok"],
    ["depth", { depth: 9 }, "graph-depth-5"],
    ["inlinks", { inlinks: 10 }, "graph-popular"],
    ["inlinks", { inlinks: 9 }, "graph-low-links"],
  ] as const)("%s %j gives %s", (mode, over, expected) => {
    const [page] = graphPages([row("https://site.test/x", 1, 1, [], over)], "");
    expect(colourClass({ ...page!, ...over }, mode)).toBe(expected);
  });

  it("groups by first directory and counts issues", () => {
    expect(directoryKey("https://site.test/")).toBe("/");
    expect(directoryKey("not a url")).toBe("/");
    expect(clusterOf("https://site.test/blog/x")).toBe([..."/blog"].reduce((s, c) => s + c.charCodeAt(0), 0) % 6);
    const pages = graphPages(ROWS, "");
    expect(directoryChips(pages)).toEqual([
      { key: "/", count: 1, issues: 0 },
      { key: "/shop", count: 1, issues: 1 },
      { key: "/blog", count: 2, issues: 0 },
    ].sort((a, b) => b.count - a.count));
    expect(graphSummary(pages, 4)).toEqual({ edges: 4, maxDepth: 2, orphans: 1 });
  });
});

describe("GraphML", () => {
  it("holds every matching page, escapes text and parses", () => {
    const pages = graphPages(ROWS, "");
    const xml = graphMl(pages);
    const lines = xml.split("\n");
    expect(lines[0]).toBe('<?xml version="1.0" encoding="UTF-8"?>');
    expect(lines[1]).toBe('<graphml xmlns="http://graphml.graphdrawing.org/xmlns"><graph edgedefault="directed">');
    expect(xml).toContain('<data key="url">https://site.test/blog/a?x=1&amp;y=2</data><data key="title">Say &quot;hi&quot; &amp; &lt;go></data>');
    expect(xml).toContain('<edge id="e0" source="n0" target="n2"/>');
    expect(lines.at(-1)).toBe("</graph></graphml>");
    const doc = new DOMParser().parseFromString(xml, "application/xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(doc.getElementsByTagName("node")).toHaveLength(4);
    expect(doc.getElementsByTagName("edge")).toHaveLength(4);
  });

  it("is made a slice of pages per task, with or without a filter, as the same document", async () => {
    const pause = () => Promise.resolve();
    for (const filter of ["", "BLOG"]) {
      for (const slice of [1, 2, 100]) {
        const parts = await graphMlParts(htmlPages(ROWS), filter, slice, pause);
        expect(parts.join("")).toBe(graphMl(graphPages(ROWS, filter)));
      }
    }
    expect((await graphMlParts([], "", 2, pause)).join("")).toBe(graphMl([]));
  });

  it("keeps crawl order among pages of equal rank when the slices are merged", async () => {
    // Few ranks over many pages: a merge that takes the later slice's page on a tie reorders them.
    const tied = Array.from({ length: 61 }, (_, i) => row(`https://site.test/p${i}`, i % 3, i % 2, [`https://site.test/p${(i * 7) % 61}`]));
    for (const slice of [1, 4, 7, 61]) {
      const parts = await graphMlParts(htmlPages(tied), "", slice, () => Promise.resolve());
      expect(parts.join("")).toBe(graphMl(graphPages(tied, "")));
    }
    // Parts handed on as they are made are the same document, and none is kept.
    const taken: string[] = [];
    expect(await graphMlParts(htmlPages(tied), "", 4, () => Promise.resolve(), (part) => taken.push(part))).toEqual([]);
    expect(taken.join("")).toBe(graphMl(graphPages(tied, "")));
  });
});
