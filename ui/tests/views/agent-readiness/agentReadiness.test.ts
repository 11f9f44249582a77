import { describe, expect, it } from "vitest";
import type { HtmlInspection } from "../../../src/core/commands";
import {
  auditFindings,
  buildDrafts,
  checkOf,
  coverage,
  eligibleRows,
  storedChecks,
  type Check,
} from "../../../src/views/agent-readiness/agentReadiness";

const inspection = (statuses: number[], sourceHtml: string): HtmlInspection => ({
  sourceHtml,
  renderedHtml: "",
  finalUrl: "",
  redirectChain: statuses.map((status, i) => ({ url: `https://site.test/${i}`, status, location: "" })),
  extractionResult: null,
  responseHeaders: [],
});
const FILE = "# Site\n\n> A navigation aid for agents.";

describe("a live file's check", () => {
  it.each([
    ["a 200 with content", [200], FILE, 200, true],
    ["a redirect judged by its last hop", [301, 302, 200], FILE, 200, true],
    ["a redirect to a missing page", [301, 404], FILE, 404, false],
    ["a 200 of whitespace only", [200], " \n\t  \n ", 200, false],
    ["a 200 of exactly 20 characters once trimmed", [200], `  ${"x".repeat(20)}  `, 200, false],
    ["a 200 of 21 characters", [200], "x".repeat(21), 200, true],
    ["an answer without hops", [], FILE, 0, false],
  ])("%s", (_, statuses, body, status, present) => {
    expect(checkOf("/llms.txt", inspection(statuses, body))).toEqual({ path: "/llms.txt", status, present, content: body });
  });
});

const check = (path: string, status: number, present: boolean): Check => ({ path, status, present, content: "" });

describe("audit findings", () => {
  it("names each absent file by what went wrong, with its address on the site", () => {
    const findings = auditFindings(
      [check("/llms.txt", 200, true), check("/llms-full.txt", 0, false), check("/pricing.md", 404, false), check("/okf/README.md", 200, false)],
      "https://site.test",
    );
    expect(findings.map((f) => [f.name, f.urls])).toEqual([
      ["Production agent-readable file could not be fetched: /llms-full.txt", ["https://site.test/llms-full.txt"]],
      ["Production agent-readable file is missing: /pricing.md", ["https://site.test/pricing.md"]],
      ["Production agent-readable file looks invalid: /okf/README.md", ["https://site.test/okf/README.md"]],
    ]);
    expect(findings[1]).toMatchObject({
      source: "Agent Readiness",
      severity: "Opportunity",
      confidence: "High",
      effort: "Low",
      fixability: "Automatable",
      fix: "Generate or repair /pricing.md, publish it at the site-root path, then rerun the live-file audit. Expected response: HTTP 200 with non-empty plain-text content.",
    });
  });

  it("sends one placeholder without URLs when every file is present, to clear earlier findings", () => {
    expect(auditFindings([check("/llms.txt", 200, true), check("/pricing.md", 200, true)], "https://site.test")).toEqual([
      {
        source: "Agent Readiness",
        name: "Production agent-readable files are present",
        severity: "Opportunity",
        fix: "No action needed. This placeholder only clears previous Agent Readiness findings.",
        urls: [],
      },
    ]);
  });

  it.each([
    [[], 0],
    [[true, true, true, false], 75],
    [[true, false, false], 33],
    [[false, false, false, false], 0],
  ])("coverage of %j is %i", (present, expected) => {
    expect(coverage(present.map((p, i) => check(`/${i}`, 200, p)))).toBe(expected);
  });
});

describe("the stored audit", () => {
  const stored = JSON.stringify({ projectId: 7, savedAt: "2026-12-01T10:00:00.000Z", checks: [check("/llms.txt", 200, true)] });
  it.each([
    ["its own project's, by the id as text", stored, "7", { checks: [check("/llms.txt", 200, true)], unreadable: false }],
    ["another project's under the same key", stored, "8", { checks: null, unreadable: false }],
    ["one whose checks are not a list", JSON.stringify({ projectId: 7, checks: {} }), 7, { checks: null, unreadable: false }],
    ["text that is not JSON", "{oops", 7, { checks: null, unreadable: true }],
    ["nothing stored", "", 7, { checks: null, unreadable: false }],
  ])("%s", (_, text, id, expected) => {
    expect(storedChecks(text, id)).toEqual(expected);
  });
});

const row = (i: number, extra: Record<string, unknown> = {}) => ({
  url: `https://site.test/p${i}`, contentType: "text/html; charset=utf-8", indexability: "Indexable", title: `Page ${i}`, description: "", ...extra,
});
const project = { id: 7, name: "Fjord", domain: "https://fjord.example", language: "en", market: "NO" };

describe("drafts", () => {
  const rows = [
    row(1, { description: "All about one." }),
    row(2, { title: "" }),
    row(3, { contentType: "application/pdf" }),
    row(4, { indexability: "Non-indexable" }),
    row(5),
  ];
  const drafts = Object.fromEntries(buildDrafts(project, rows).map((d) => [d.key, d]));
  const pages = "- [Page 1](https://site.test/p1): All about one.\n- [https://site.test/p2](https://site.test/p2)\n- [Page 5](https://site.test/p5)\n";

  it("lists the indexable HTML pages, by URL where the title is empty", () => {
    expect(drafts.llms?.content).toBe(
      "# Fjord\n\n> Fjord serves the NO market in en. This file is a navigation aid for AI agents; the canonical website remains authoritative.\n\n## Important pages\n" + pages,
    );
    expect(drafts.full?.content).toBe("# Fjord — full index\n\nGenerated from the latest local crawl. Verify freshness before publishing.\n\n" + pages);
    expect(drafts.okf?.content).toBe(
      "---\ntitle: Fjord\ntype: website-knowledge-index\nlanguage: en\nmarket: NO\nsource: https://fjord.example\ngenerated_from: local-crawl\n---\n\n# Fjord knowledge index\n\n" + pages,
    );
    expect(drafts.pricing?.content).toBe(
      "# Pricing — Fjord\n\n> Complete and verify every value before publishing. Do not expose private contract terms.\n\n## Plans\n\n### [Plan name]\n- Price: [amount and billing period]\n- Limits: [explicit limits]\n- Features: [included features]\n- Eligibility: [who this is for]\n\n## Contact\n- Website: https://fjord.example\n",
    );
    expect(Object.values(drafts).map((d) => [d.label, d.fileName])).toEqual([
      ["llms.txt", "llms.txt"], ["llms-full.txt", "llms-full.txt"], ["pricing.md template", "pricing.md"], ["OKF README.md", "README.md"],
    ]);
  });

  it("ends each file with one line feed when the crawl has no pages", () => {
    const [llms] = buildDrafts(project, null);
    expect(llms?.content.endsWith("## Important pages\n")).toBe(true);
  });

  it("takes the first 500 eligible rows, in crawl order", () => {
    const many = [row(0, { indexability: "Non-indexable" }), ...Array.from({ length: 700 }, (_, i) => row(i + 1))];
    expect(eligibleRows(many).map((r) => r.url)).toEqual(Array.from({ length: 500 }, (_, i) => `https://site.test/p${i + 1}`));
    for (const draft of buildDrafts(project, many)) {
      const listed = draft.content.split("\n").filter((line) => line.startsWith("- [Page"));
      expect(listed.length).toBe(draft.key === "pricing" ? 0 : 500);
    }
  });
});
