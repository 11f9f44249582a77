import { describe, expect, it } from "vitest";
import type { IndexerAccess, RequirementSummary } from "../../../src/core/commands";
import {
  REQUIREMENTS,
  requirementFindings,
  requirementTiles,
  syncSignature,
} from "../../../src/views/requirements/requirements";

const urls = (n: number, tag = "a") => Array.from({ length: n }, (_, i) => `https://site.test/${tag}${i}`);
const failing = (counts: Record<string, number>, urlCount = 40): RequirementSummary => ({
  urlCount,
  results: REQUIREMENTS.map((r) => ({ name: r.name, urls: urls(counts[r.name] ?? 0) })),
});
const access = (blocked: string[]): IndexerAccess => ({
  robotsUrl: "https://site.test/robots.txt",
  robotsStatus: 200,
  sitemaps: [],
  // The core answers its crawlers in its own order; GPTBot before ClaudeBot here on purpose.
  botAccess: Object.fromEntries(["Googlebot", "GPTBot", "ClaudeBot", "Bingbot"].map((n) => [n, !blocked.includes(n)])),
  indexnowHint: false,
});

describe("requirement tiles", () => {
  it.each([
    ["no crawl", failing({ "Descriptive title": 3 }, 0), null, { passed: 0, failed: 1, blocked: 0 }],
    ["nothing failed", failing({}), access([]), { passed: 100, failed: 0, blocked: 0 }],
    ["three failed", failing({ "Descriptive title": 3, "Primary heading": 1, "Search snippet": 9 }), null, { passed: 75, failed: 3, blocked: 0 }],
    ["one failed rounds", failing({ "Primary heading": 1 }), access(["GPTBot", "ClaudeBot"]), { passed: 92, failed: 1, blocked: 2 }],
    ["every one failed", failing(Object.fromEntries(REQUIREMENTS.map((r) => [r.name, 1]))), null, { passed: 0, failed: 12, blocked: 0 }],
    // A result the catalogue does not name counts for nothing.
    ["unknown result", { urlCount: 5, results: [{ name: "Something else", urls: urls(4) }] }, null, { passed: 100, failed: 0, blocked: 0 }],
  ])("%s", (_, summary, answer, tiles) => {
    expect(requirementTiles(summary, answer)).toEqual(tiles);
  });
});

describe("synchronisation signature", () => {
  const base = failing({ "Descriptive title": 3, "Primary heading": 120 });
  const signature = syncSignature(base, access(["GPTBot", "ClaudeBot"]));

  it("names the URL count, the twelve counts in catalogue order and the blocked crawlers sorted", () => {
    expect(signature).toBe("40:0,0,3,120,0,0,0,0,0,0,0,0:ClaudeBot|GPTBot");
    expect(syncSignature(base, null)).toBe("40:0,0,3,120,0,0,0,0,0,0,0,0:unavailable");
    expect(syncSignature(base, access([]))).toBe("40:0,0,3,120,0,0,0,0,0,0,0,0:");
  });

  it.each([
    ["the same results loaded again", failing({ "Descriptive title": 3, "Primary heading": 120 }), access(["ClaudeBot", "GPTBot"]), true],
    ["other URLs in the same counts", { urlCount: 40, results: base.results.map((r) => ({ ...r, urls: r.urls.map((u) => `${u}?x`) })) }, access(["GPTBot", "ClaudeBot"]), true],
    ["a new crawl with another URL count", { ...base, urlCount: 41 }, access(["GPTBot", "ClaudeBot"]), false],
    ["one more affected URL", failing({ "Descriptive title": 4, "Primary heading": 120 }), access(["GPTBot", "ClaudeBot"]), false],
    ["a count moving between requirements", failing({ "Canonical consistency": 3, "Primary heading": 120 }), access(["GPTBot", "ClaudeBot"]), false],
    ["a crawler unblocked", base, access(["GPTBot"]), false],
    ["the access check failing", base, null, false],
  ])("%s: unchanged %s", (_, summary, answer, same) => {
    expect(syncSignature(summary, answer) === signature).toBe(same);
  });
});

describe("requirement findings", () => {
  it("sends every requirement, and the crawler finding with the names in the answer's order", () => {
    const findings = requirementFindings(failing({ "Descriptive title": 2 }), access(["GPTBot", "ClaudeBot"]));
    expect(findings).toHaveLength(13);
    expect(findings[2]).toEqual({
      source: "Requirements",
      name: "Descriptive title",
      severity: "High",
      fix: "Write a unique title aligned with primary intent.",
      urls: urls(2),
    });
    expect(findings[0]?.urls).toEqual([]);
    expect(findings[12]).toEqual({
      source: "Requirements",
      name: "Search and AI crawler access",
      severity: "Critical",
      fix: "Allow required crawlers in robots.txt: GPTBot, ClaudeBot.",
      urls: ["https://site.test/robots.txt"],
    });
  });

  it.each([
    ["no crawler blocked", access([])],
    ["no access answer", null],
  ])("has no crawler finding with %s", (_, answer) => {
    expect(requirementFindings(failing({}), answer).map((f) => f.name)).toEqual(REQUIREMENTS.map((r) => r.name));
  });
});
