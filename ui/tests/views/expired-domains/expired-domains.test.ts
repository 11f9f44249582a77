import { describe, expect, it } from "vitest";
import {
  filterRanked,
  mergeCandidates,
  normalizeDomain,
  parseCount,
  parseImport,
  rankCandidates,
  scoreCandidate,
  syncIsStale,
  verifyUrl,
  type Candidate,
} from "../../../src/views/expired-domains/expiredDomains";

const NOW = new Date("2026-12-16T12:00:00Z");

describe("numbers and domains", () => {
  it.each([
    ["1.2K", 1200],
    ["3M", 3_000_000],
    ["1,500", 1500],
    ["n/a", 0],
    [" 2.5k ", 2500],
    ["", 0],
    ["12abc", 12],
  ])("%j parses as %i", (cell, value) => expect(parseCount(cell)).toBe(value));

  it.each([
    [" HTTPS://www.Example.COM/path?q", "example.com"],
    ["http://sub.example.org", "sub.example.org"],
    ["www.site.net/", "site.net"],
  ])("%j normalises to %s", (input, domain) => expect(normalizeDomain(input)).toBe(domain));
});

describe("import of marketplace exports", () => {
  const TAB = [
    "Domain\tBL\tDP\tABY\tACR\tStatus\tQuality_Links\tTopic_Changes\tHistory_Clean\tReferring_Domains",
    "www.BroadbandLab.net\t1.2K\t45\t2011\t80\tAvailable\t3\t0\ttrue\tietf.org|https://www.mit.edu/x||",
    "nodot\t1\t2\t3\t4",
  ].join("\r\n");
  const SEMICOLON = ["Domain;DP;BL;ABY", "fiberspeed.org;3M;1,500;2008", "  ", "x.io;n/a;7;0"].join("\n");
  const COMMA = ["wirelessnet.de,300,12,2015,31,pending", "old-host.com,10,2,0"].join("\n");

  it("reads a tab-separated export with a header and every enrichment column", () => {
    expect(parseImport(TAB, NOW)).toEqual([
      {
        domain: "broadbandlab.net",
        bl: 1200,
        dp: 45,
        aby: 2011,
        acr: 80,
        status: "available",
        qualityLinks: 3,
        topicChanges: 0,
        historyClean: true,
        referringDomains: ["ietf.org", "mit.edu"],
        source: "import",
        seenAt: NOW.toISOString(),
      },
    ]);
  });

  it("follows a semicolon header in another order", () => {
    const [first, second] = parseImport(SEMICOLON, NOW);
    expect(first).toMatchObject({ domain: "fiberspeed.org", dp: 3_000_000, bl: 1500, aby: 2008, acr: 0, historyClean: false, referringDomains: [] });
    expect(first).not.toHaveProperty("status");
    expect(second).toMatchObject({ domain: "x.io", dp: 0, bl: 7 });
  });

  it("uses the default columns without a header", () => {
    expect(parseImport(COMMA, NOW).map((c) => [c.domain, c.bl, c.dp, c.aby, c.acr, c.status])).toEqual([
      ["wirelessnet.de", 300, 12, 2015, 31, "pending"],
      ["old-host.com", 10, 2, 0, 0, undefined],
    ]);
  });

  it("gives nothing for empty text", () => expect(parseImport(" \n ", NOW)).toEqual([]));
});

const base: Candidate = {
  domain: "broadbandfiber.com",
  bl: 100,
  dp: 40,
  aby: 2009,
  acr: 50,
  qualityLinks: 0,
  topicChanges: 0,
  historyClean: true,
  referringDomains: [],
  source: "import",
  seenAt: "",
};
const context = { target: "mysite.net", category: "internet", keywords: "" };
const score = (over: Partial<Candidate>, ctx: Partial<typeof context> = {}) => scoreCandidate({ ...base, ...over }, { ...context, ...ctx });

describe("scoring", () => {
  it("scores a strong, old, clean domain 82 and makes it a buy candidate", () => {
    const scored = score({});
    expect(scored.score).toBe(82);
    expect(scored.decision).toBe("Buy candidate");
    expect(scored.reasons).toEqual(["DP 40", "Archive history since 2009", "ACR 50", "Strong relevance: broadband, fiber"]);
    expect(scored.risks).toEqual([]);
  });

  it("caps the same domain at 49 without a topical match and rejects it", () => {
    const scored = score({ domain: "bluemarble.com" });
    expect(scored.score).toBe(49);
    expect(scored.decision).toBe("Reject");
    expect(scored.risks).toContain("No topical match for mysite.net");
  });

  it.each([
    ["DP 15 to 29 adds 10", { dp: 20 }, 82 - 17 + 10, "DP 20"],
    ["low DP adds 5", { dp: 5 }, 82 - 17 + 5, "Low DP (5) — verify link quality"],
    ["no DP", { dp: 0 }, 82 - 17, "No referring-domain evidence"],
    ["huge DP is capped at 27", { dp: 100000, bl: 100000 }, 92, "DP 100000"],
    ["archive after 2010 adds 12", { aby: 2015 }, 82 - 6, "Archive history since 2015"],
    ["young archive", { aby: 2020 }, 82 - 18, "Young archive history (2020)"],
    ["no archive year", { aby: 0 }, 82 - 18, "No archive year"],
    ["ACR is capped at 14", { acr: 500 }, 82 + 4, "ACR 500"],
    ["ACR under 30 adds nothing", { acr: 29 }, 82 - 10, undefined],
    ["long name", { domain: "broadbandfiberwithaverylongname.com" }, 82 - 5, "Long domain name"],
    ["hyphen", { domain: "broadband-fiber.com" }, 78, "Contains hyphen"],
    ["digits", { domain: "broadband4u.com" }, 78, "Contains numbers"],
    ["spam-sensitive term", { domain: "broadbandloan.com" }, 47, "Spam-sensitive term: loan"],
    ["dropped often", { domain: "broadbandfiber.com", dropped: 4 }, 82 - 12, "Dropped 4 times"],
    ["DP/BL inconsistent", { bl: 10 }, 82 - 10, "DP/BL sources are strongly inconsistent"],
  ] as const)("%s", (_name, over, expected, evidence) => {
    const scored = score(over);
    expect(scored.score).toBe(expected);
    if (evidence) expect([...scored.reasons, ...scored.risks]).toContain(evidence);
  });

  it("counts authority referrers and quality links", () => {
    const scored = score({ dp: 0, referringDomains: ["cs.stanford.edu", "nasa.gov", "cam.ac.uk", "news.ietf.org", "example.org", "fakeietf.org"] });
    expect(scored.reasons).toContain("4 authority links: cs.stanford.edu, nasa.gov, cam.ac.uk");
    expect(scored.score).toBe(82 - 17 + 25);
    expect(score({ dp: 0, qualityLinks: 1 }).reasons).toContain("1 authority link");
  });

  it("matches moderately on one target token and strongly on two", () => {
    const moderate = score({ domain: "zebralabs.io" }, { target: "zebra-analytics.com", category: "hosting" });
    expect(moderate.reasons).toContain("Moderate relevance: zebra");
    const strong = score({ domain: "zebraanalytics.io" }, { target: "zebra-analytics.com", category: "hosting" });
    expect(strong.reasons).toContain("Strong relevance: zebra, analytics");
    expect(score({ domain: "fccwatch.org" }, { keywords: "F CC; broadband\nx" }).reasons).toContain("Strong relevance: fcc");
  });

  it.each([
    ["prohibited term", { domain: "broadbandcasino.com" }, "Prohibited history/name signal: casino"],
    ["trademark", { domain: "googlefiber.com" }, "Possible trademark: google"],
    ["topic changes", { topicChanges: 2, historyClean: false }, "Multiple topic changes (2)"],
  ] as const)("a %s is a hard reject whatever the score", (_name, over, risk) => {
    const scored = score(over);
    expect(scored.decision).toBe("Hard reject");
    expect(scored.risks).toContain(risk);
  });

  it("a spam-sensitive term alone is not a hard reject", () => {
    expect(score({ domain: "broadbandloan.com" }).decision).not.toBe("Hard reject");
  });

  it.each([
    ["unclean history is not a buy", { historyClean: false }, "Review"],
    ["known single drop counts as clean", { historyClean: false, dropped: 1 }, "Buy candidate"],
    ["review needs DP 15 or authority links", { dp: 10, acr: 100, aby: 2000 }, "Reject"],
    ["review through an authority link", { dp: 10, qualityLinks: 1 }, "Review"],
  ] as const)("%s", (_name, over, decision) => expect(score(over).decision).toBe(decision));
});

describe("merge, ranking and filters", () => {
  const a = { ...base, domain: "a.com", dp: 1 };
  const b = { ...base, domain: "b.net" };
  const c = { ...base, domain: "c.com" };
  it("replaces a domain in its earlier place", () => {
    const merged = mergeCandidates([a, b, c], [{ ...b, dp: 99 }, { ...base, domain: "d.org" }]);
    expect(merged.map((x) => [x.domain, x.dp])).toEqual([["a.com", 1], ["b.net", 99], ["c.com", 40], ["d.org", 40]]);
  });

  it("filters by extension, sorts by score and applies the table filters", () => {
    const ranked = rankCandidates([a, { ...base, domain: "broadband.net" }, { ...base, domain: "fiber.com" }], context, "com");
    expect(ranked.map((x) => x.domain)).toEqual(["fiber.com", "a.com"]);
    expect(filterRanked(ranked, { decision: "all", score: "under-50", minDp: "0" }).map((x) => x.domain)).toEqual(["a.com"]);
    expect(filterRanked(ranked, { decision: "Buy candidate", score: "75", minDp: "30" }).map((x) => x.domain)).toEqual(["fiber.com"]);
  });

  it("builds the verify link and knows when a sync is stale", () => {
    expect(verifyUrl("a&b.com", "https://market.test")).toBe("https://market.test/domain-name-search/?q=a%26b.com&searchinit=1");
    const now = Date.parse("2026-12-16T12:00:00Z");
    expect(syncIsStale("", now)).toBe(true);
    expect(syncIsStale("2026-12-16T06:30:00Z", now)).toBe(false);
    expect(syncIsStale("2026-12-16T05:59:00Z", now)).toBe(true);
  });
});
