import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeService } from "../fakeService";
import { setTransport } from "../../src/core/transport";
import {
  assessAlgorithmImpact,
  buildPageClusters,
  findCannibalization,
  generateContentOpportunities,
  loadClusterSerp,
  opportunityFinding,
  positionFactor,
  shortHash,
  syncOpportunityFindings,
  type Observation,
} from "../../src/analysis/searchEvidence";

const NOW = Date.UTC(2026, 11, 16, 12);
const DAY = 86_400_000;
let synced: unknown[][];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  synced = [];
  setTransport({
    invoke: (command, args) => {
      if (command === "sync_analysis_findings") {
        synced.push((args as { findings: unknown[] }).findings);
        return Promise.resolve(null);
      }
      if (command === "get_web_service_origin") return Promise.resolve("");
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const obs = (query: string, page: string, clicks: number, impressions: number, position?: number): Observation => ({
  keys: [query, page],
  clicks,
  impressions,
  ...(position === undefined ? {} : { position }),
});

describe("shortHash", () => {
  // Expected values computed independently (FNV-1a over UTF-16 code units, base 36).
  it.each([
    ["", "ztntfp"],
    ["a", "1r9wi7g"],
    ["https://example.com/page", "q3908f"],
    ["emoji 😀", "1lifl7u"],
    ["𝄞", "1oqa6kn"],
  ])("%j -> %s", (input, expected) => {
    expect(shortHash(input)).toBe(expected);
  });
});

describe("findCannibalization", () => {
  it("groups spellings that differ in case and spaces, orders the pages and writes the finding", () => {
    const rows = [{ url: "https://a.test/b/", title: "Bee page" }];
    const [finding, ...rest] = findCannibalization(
      [
        obs("Blue Shoes ", "https://a.test/a", 2, 40, 5),
        obs("blue shoes", "https://a.test/b/", 2, 10, 3),
        obs("blue shoes", "https://a.test/c", 2, 30),
        obs("other", "https://a.test/a", 0, 1, 1),
        obs("other", "https://a.test/a", 0, 1, 1),
        { keys: ["blue shoes"], clicks: 9 },
      ],
      rows,
    );
    expect(rest).toEqual([]);
    // Tied on clicks: the better position first, the page without a position last.
    expect(finding?.urls).toEqual(["https://a.test/b/", "https://a.test/a", "https://a.test/c"]);
    expect(finding?.name).toBe("Review cannibalization for “blue shoes”");
    expect(finding?.severity).toBe("High");
    expect(finding?.fix).toBe(
      "Preferred URL candidate: https://a.test/b/ (“Bee page”). Differentiate the competing pages by intent, or consolidate them when their purpose and content overlap." +
        " Validate intent, titles, H1, canonical tags and internal links before changing URLs. Evidence: " +
        "https://a.test/b/ (position 3.0, 2 clicks, 10 impressions); https://a.test/a (position 5.0, 2 clicks, 40 impressions); https://a.test/c (position 0.0, 2 clicks, 30 impressions).",
    );
  });

  it.each([
    [49, "Medium"],
    [50, "High"],
  ])("0 clicks and %i impressions is %s", (impressions, severity) => {
    const [finding] = findCannibalization([obs("q", "https://a.test/1", 0, impressions - 1), obs("q", "https://a.test/2", 0, 1)], []);
    expect(finding?.severity).toBe(severity);
  });

  it("orders findings by their number of URLs and keeps 100", () => {
    const observations: Observation[] = [];
    for (let i = 0; i < 120; i += 1) {
      const pages = i === 70 ? 5 : 2;
      for (let p = 0; p < pages; p += 1) observations.push(obs(`q${i}`, `https://a.test/${i}/${p}`, 0, 1));
    }
    const findings = findCannibalization(observations, []);
    expect(findings).toHaveLength(100);
    expect(findings[0]?.name).toBe("Review cannibalization for “q70”");
    expect(findings[0]?.fix).toContain("Choose a preferred page after intent review");
    expect(findings[1]?.name).toBe("Review cannibalization for “q0”");
  });
});

describe("buildPageClusters", () => {
  it.each([
    [3, 1.3],
    [4, 1.8],
    [12, 1.8],
    [20, 1.8],
    [30, 1.3],
    [31, 0.7],
  ])("position %d has factor %d", (position, factor) => {
    expect(positionFactor(position)).toBe(factor);
  });

  it("scores pages by impressions, position, CTR and thinness and keeps 8", () => {
    const observations = [obs("top", "https://a.test/x/", 1, 100, 12), obs("low", "https://a.test/x", 0, 50, 12)];
    for (let i = 0; i < 9; i += 1) observations.push(obs(`p${i}`, `https://a.test/p${i}`, 0, 10 + i, 40));
    const clusters = buildPageClusters(observations, [{ url: "https://a.test/x", wordCount: 800, title: "X" }]);
    expect(clusters).toHaveLength(8);
    const [first] = clusters;
    expect(first?.targetUrl).toBe("https://a.test/x");
    expect(first?.seed).toBe("top");
    expect(first?.id).toBe(shortHash("https://a.test/x"));
    // 150 impressions × 1.8 (position 12) × 1.5 (CTR 0.0067) × 1 (800 words).
    expect(first?.score).toBeCloseTo(405);
    expect(first?.page).toMatchObject({ title: "X", inlinks: 0, structuredDataCount: 0 });
    // The weakest uncrawled page (10 impressions) is the one left out.
    expect(clusters.map((c) => c.seed)).not.toContain("p0");
  });
});

describe("assessAlgorithmImpact", () => {
  const updates = {
    updates: [
      { id: "new", begin: new Date(NOW - DAY).toISOString(), external_desc: "Yesterday update" },
      { id: "u1", begin: new Date(NOW - 5 * DAY).toISOString(), external_desc: "March core update" },
    ],
  };

  it("skips an update that began yesterday and reports the affected pages", async () => {
    const service = fakeService({
      "GET /algorithm/updates": () => ({ status: 200, body: updates }),
      "GET /algorithm/impact": () => ({
        status: 200,
        body: {
          confidence: "High",
          risk: "Strongly impacted",
          affectedPages: [
            { page: "https://a.test/1", impressionsBefore: 8, impressionsDuring: 2, clickDelta: -1 },
            { page: "https://a.test/2", impressionsBefore: 8, impressionsDuring: 1, clickDelta: -5 },
            { page: "https://a.test/3", impressionsBefore: 20, impressionsDuring: 20, positionDelta: 1 },
          ],
          before: { clicks: 100, impressions: 1000, start: "2026-11-01", end: "2026-11-07" },
          during: { clicks: 80, impressions: 900, start: "2026-11-08", end: "2026-11-14" },
          clickChangePct: -20,
          impressionChangePct: -10,
          actions: ["Check A.", "Check B."],
          disclaimer: "Correlation only.",
        },
      }),
    });
    expect(await assessAlgorithmImpact("7", "sc-domain:a.test")).toEqual({ affectedCount: 1, updateName: "March core update" });
    expect(service.sent[1]?.path).toBe("/algorithm/impact?property=sc-domain%3Aa.test&incident=u1");
    expect(synced[0]).toEqual([
      expect.objectContaining({
        name: "Review negative URL movement during March core update",
        severity: "High",
        urls: ["https://a.test/1"],
        fix:
          "This is a correlation review, not proof that the Google update caused the movement. Clicks 100 → 80 (-20.0%); impressions 1000 → 900 (-10.0%). " +
          "Before: 2026-11-01–2026-11-07; during: 2026-11-08–2026-11-14. Check A. Check B. Correlation only.",
      }),
    ]);
  });

  it("with low confidence sends the empty finding, and without a property asks nothing", async () => {
    const service = fakeService({
      "GET /algorithm/updates": () => ({ status: 200, body: updates }),
      "GET /algorithm/impact": () => ({
        status: 200,
        body: { confidence: "Low", affectedPages: [{ page: "x", impressionsBefore: 50, clickDelta: -9 }], disclaimer: "D." },
      }),
    });
    expect(await assessAlgorithmImpact("7", "p")).toEqual({ affectedCount: 0, updateName: "March core update" });
    expect(synced[0]).toEqual([expect.objectContaining({ name: "No confirmed negative URL impact during March core update", urls: [] })]);
    expect(await assessAlgorithmImpact("7", "")).toEqual({ affectedCount: 0, updateName: "" });
    expect(service.sent).toHaveLength(2);
  });
});

describe("search results and content opportunities", () => {
  const cluster = buildPageClusters([obs("Seed Query", "https://a.test/x", 0, 10, 5)], [])[0]!;

  it("takes titles and snippets of three results, caches them, and survives a failure", async () => {
    const service = fakeService({
      "GET /serp/search": (_b, path) =>
        path.includes("broken")
          ? { status: 500, body: { error: "down" } }
          : {
              status: 200,
              body: {
                organic: [{ snippet: "S1" }, { title: "T2", snippet: "" }, { title: "T3", snippet: "S3" }, { title: "T4" }],
                peopleAlsoAsk: [{ question: "Q1" }, { question: "" }, { question: "Q3" }, { question: "Q4" }],
              },
            },
    });
    const broken = { ...cluster, seed: "broken" };
    const [loaded, failed] = await loadClusterSerp("7", [cluster, broken]);
    expect(loaded?.serp).toEqual({ headings: ["S1", "T2", "T3", "S3"], questions: ["Q1", "Q3"] });
    expect(failed?.serp).toBeUndefined();
    expect(localStorage.getItem(`seo-serp-cluster-7-${shortHash("seed query")}`)).toContain("T3");
    await loadClusterSerp("7", [cluster]);
    expect(service.calls("GET /serp/search?q=Seed%20Query&country=us&language=en&device=desktop&limit=10&singlePage=1")).toHaveLength(1);
  });

  it("asks the AI once and reuses its answer while the evidence is unchanged", async () => {
    const opportunity = { category: "new-page", title: "Write a guide", impact: "High", confidence: "Low", proposedUrl: "https://a.test/guide" };
    const service = fakeService({
      "GET /serp/search": () => ({ status: 200, body: { organic: [{ title: "H" }] } }),
      "GET /integrations/google/data": () => ({ status: 200, body: { rows: [{ dimensionValues: [{ value: "x" }], metricValues: [{ value: "3" }] }] } }),
      "POST /ai/content-opportunities": () => ({ status: 200, body: { opportunities: [opportunity] } }),
    });
    const settings = { gscProperty: "g", ga4Property: "a" };
    const args = [{ id: 7, domain: "https://a.test" }, "7", settings, [obs("seed", "https://a.test/x", 1, 10, 5)], [{ url: "https://a.test/x" }], []] as const;
    expect(await generateContentOpportunities(...args)).toEqual([opportunity]);
    expect(await generateContentOpportunities(...args)).toEqual([opportunity]);
    expect(service.calls("POST /ai/content-opportunities")).toHaveLength(1);
    expect(synced).toHaveLength(2);
    expect(localStorage.getItem("research-content-opportunities-7")).toContain("Write a guide");
    expect(await generateContentOpportunities(args[0], "7", { gscProperty: "g" }, args[3], args[4], [])).toEqual([]);
  });
});

describe("opportunity findings", () => {
  it("writes the fix from the parts that exist and sends one call per class", async () => {
    const finding = opportunityFinding({
      category: "internal-linking",
      title: "Link hubs",
      impact: "Low",
      confidence: "High",
      effort: "Low",
      rootCause: "Orphans",
      ruleCodes: ["R1", "R2"],
      questions: ["a?", "b?"],
      internalLinks: [{ fromUrl: "/a", toUrl: "/b", anchor: "bee" }],
      evidence: ["e1"],
    });
    expect(finding).toMatchObject({ source: "AI · Internal Linking", severity: "Opportunity", confidence: "High", urls: [] });
    expect(finding.fix).toBe(
      "Root cause: Orphans. Audit rules: R1, R2. Questions: a? · b?. Internal links: /a → /b (bee). Acceptance: . Measure: . Evidence: e1.",
    );
    await syncOpportunityFindings("7", [
      { category: "new-page", title: "A" },
      { category: "topic-cluster", title: "B" },
      { category: "long-tail", title: "C" },
    ]);
    expect(synced.map((call) => call.map((f) => (f as { name: string }).name))).toEqual([["A", "C"], ["B"]]);
  });
});
