import { describe, expect, it } from "vitest";
import {
  addMeasurementEvidence,
  buildCandidates,
  keywordFamily,
  pageSlug,
  searchRowOf,
  siteOrigin,
  type SearchRow,
} from "../../src/automation/candidates";

const row = (query: string, page: string, position: number, impressions = 100, clicks = 2, ctr = 0.02): SearchRow => ({
  query,
  page,
  clicks,
  impressions,
  ctr,
  position,
});
const project = { domain: "shop.example" };

describe("keyword family", () => {
  it.each([
    ["speed test warsaw", "city"], // dictionaries come before the patterns
    ["Verizon speed", "operator"],
    ["t-mobile plus", "operator"], // "-" stays inside a token
    ["internet Kraków", "city"],
    ["fibre in poland", "country"],
    ["router packet loss", "problem"],
    ["pingu", "problem"], // a problem phrase counts anywhere in the text
    ["fibre vs cable", "comparison"],
    ["fibre-vs-cable", "guide"], // " vs " needs its spaces
    ["Speed Test online", "tool"],
    ["how routers work", "guide"],
  ])("%s → %s", (query, family) => {
    expect(keywordFamily(query)).toBe(family);
  });
});

describe("page slug and origin", () => {
  it.each([
    ["Gdańsk — Kraków!", "gdansk-krakow"],
    ["  --Ping test--  ", "ping-test"],
    ["a".repeat(90), "a".repeat(80)],
  ])("slug of %j", (value, slug) => {
    expect(pageSlug(value)).toBe(slug);
  });

  it.each([
    ["shop.example", "https://shop.example"],
    ["http://shop.example:8080/path/", "http://shop.example:8080"],
    ["https://", "https:/"],
  ])("origin of %s", (domain, origin) => {
    expect(siteOrigin(domain)).toBe(origin);
  });
});

describe("building candidates", () => {
  it.each([
    [4.9, 0],
    [5, 1],
    [30, 1],
    [30.1, 0],
  ])("position %d gives %d proposals", (position, count) => {
    expect(buildCandidates(project, [row("fibre guide", "", position)], [])).toHaveLength(count);
  });

  it("drops rows without impressions and keeps one proposal per query and page, the one with more demand", () => {
    const out = buildCandidates(
      project,
      [
        row("Fibre Guide", "https://shop.example/fibre/", 8, 40),
        row("fibre guide", "https://shop.example/fibre", 12, 300),
        row("fibre guide", "https://shop.example/other", 9, 20),
        row("cable guide", "", 9, 0),
      ],
      [],
    );
    expect(out.map((c) => [c.query, c.targetURL, c.metrics.impressions])).toEqual([
      ["fibre guide", "https://shop.example/fibre", 300],
      ["fibre guide", "https://shop.example/other", 20],
    ]);
  });

  it("updates a crawled page the query names and creates a page otherwise", () => {
    const crawl = [
      { url: "https://shop.example/about/", status: 200, wordCount: 850, inlinks: 4, indexability: "Indexable", title: "About", h1: "About us" },
      { url: "https://shop.example/warsaw", status: 200, wordCount: 300, indexability: "Indexable", title: "Fibre", h1: "" },
      { url: "https://shop.example/fibre", status: 200, wordCount: 300, indexability: "Indexable", title: "Fibre offers", h1: "" },
    ];
    const out = buildCandidates(
      project,
      [
        row("router setup guide", "https://shop.example/about", 7, 500, 12, 0.024),
        row("speed test warsaw", "https://shop.example/fibre", 9, 400),
        row("fibre warsaw", "https://shop.example/warsaw/", 9, 300),
        row("fibre guide", "", 9, 200),
      ],
      crawl,
    );
    // A guide query on a crawled page is an update whatever the page says.
    expect(out[0]).toMatchObject({
      kind: "update",
      family: "guide",
      proposedURL: "",
      title: "Improve https://shop.example/about",
      evidence: [
        "Google Search Console: average position 7.0, 500 impressions, 12 clicks, 2.4% CTR",
        "Latest local crawl: HTTP 200, 850 words, 4 observed inlinks, Indexable",
      ],
    });
    // Only stop words and short tokens are left to find on the page: no match.
    expect(out[1]).toMatchObject({
      kind: "create",
      family: "city",
      targetURL: "https://shop.example/fibre",
      proposedURL: "https://shop.example/city/speed-test-warsaw/",
      title: "Create a data-backed city page for “speed test warsaw”",
    });
    // The page's URL names the city; absent inlinks count as 0.
    expect(out[2]).toMatchObject({ kind: "update", evidence: [expect.any(String), "Latest local crawl: HTTP 200, 300 words, 0 observed inlinks, Indexable"] });
    expect(out[3]).toMatchObject({
      kind: "create",
      proposedURL: "https://shop.example/guides/fibre-guide/",
      title: "Create a data-backed guide page for “fibre guide”",
      evidence: [expect.any(String), "No matching crawled landing page was found; verify the inventory and search intent before creating a URL."],
    });
  });

  it("writes the 26-line draft and keeps at most 100 proposals", () => {
    const rows = Array.from({ length: 101 }, (_, i) => row(`query ${i}`, "", 10, 1000 - i));
    const out = buildCandidates(project, rows, []);
    expect(out).toHaveLength(100);
    expect(out.at(-1)?.query).toBe("query 99");
    const lines = out[0]!.draftBody.split("\n");
    expect(lines).toHaveLength(26);
    expect([lines[0], lines[2], lines[10], lines[25]]).toEqual([
      "# query 0",
      "> Editorial draft — approval and evidence verification required.",
      "- Sample size: [required]",
      "Add primary sources and the first-party dataset/version used. Never invent statistics.",
    ]);
  });
});

describe("measurement evidence", () => {
  const base = buildCandidates(project, [row("fibre guide", "", 9)], []);

  it.each([
    [
      "full",
      { sampleSize: 1200, periodStart: "2026-09-01", periodEnd: "2026-11-30", source: "Lab runs", metrics: { medianMbps: 88.5, label: "x", jitter: 3 } },
      "First-party measurements: Lab runs · sample size 1200 · period 2026-09-01 to 2026-11-30 · medianMbps 88.5 · jitter 3",
      ["- Sample size: 1200", "- Measurement period: 2026-09-01 to 2026-11-30"],
    ],
    ["empty", {}, "First-party measurements: first-party measurement API", ["- Sample size: [required]", "- Measurement period: [required]"]],
    ["one end of the period, a $ in it", { periodEnd: "$& end" }, "First-party measurements: first-party measurement API · period $& end", ["- Sample size: [required]", "- Measurement period: $& end"]],
  ])("%s evidence", (_, evidence, line, draftLines) => {
    const [c] = addMeasurementEvidence(base, evidence);
    expect(c!.evidence.at(-1)).toBe(line);
    const draft = c!.draftBody.split("\n");
    expect([draft[10], draft[11]]).toEqual(draftLines);
  });

  it("keeps the first 8 numeric metrics and leaves records alone without an evidence object", () => {
    const metrics = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`m${i}`, i]));
    expect(addMeasurementEvidence(base, { metrics })[0]!.evidence.at(-1)).toBe(
      "First-party measurements: first-party measurement API · m0 0 · m1 1 · m2 2 · m3 3 · m4 4 · m5 5 · m6 6 · m7 7",
    );
    for (const nothing of [null, undefined, "x", [1]]) expect(addMeasurementEvidence(base, nothing)).toBe(base);
  });
});

it("maps a Search Console answer row, missing values empty", () => {
  expect(searchRowOf({ keys: ["q"], impressions: 5 })).toEqual({ query: "q", page: "", clicks: 0, impressions: 5, ctr: 0, position: 0 });
});
