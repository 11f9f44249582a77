// The requirement catalogue and the pure logic of the Requirements view: which requirements a
// crawl fails, the tiles, the crawler-access finding and the signature that tells whether the
// findings already sent to the core still describe what is on screen.
import type { IndexerAccess, RequirementSummary } from "../../core/commands";
import type { RequirementFindingInput } from "../../data/analysisFindings";

export type Severity = "Critical" | "High" | "Medium" | "Opportunity";

export interface Requirement {
  name: string;
  severity: Severity;
  explanation: string;
  guidance: string;
  fix: string;
}

const GOOGLE = "https://developers.google.com";

// In display order. The names are the keys the core's results carry, so they are never reworded.
export const REQUIREMENTS: readonly Requirement[] = [
  {
    name: "Successful indexable response",
    severity: "Critical",
    explanation: "Search engines need a successful, indexable response.",
    guidance: `${GOOGLE}/search/docs/crawling-indexing/indexing-overview`,
    fix: "Restore HTTP 200 or remove accidental noindex directives.",
  },
  {
    name: "Canonical consistency",
    severity: "High",
    explanation: "Canonical signals consolidate duplicate URLs.",
    guidance: `${GOOGLE}/search/docs/crawling-indexing/consolidate-duplicate-urls`,
    fix: "Add one absolute, indexable preferred canonical.",
  },
  {
    name: "Descriptive title",
    severity: "High",
    explanation: "Titles communicate result purpose.",
    guidance: `${GOOGLE}/search/docs/appearance/title-link`,
    fix: "Write a unique title aligned with primary intent.",
  },
  {
    name: "Primary heading",
    severity: "Medium",
    explanation: "A visible heading communicates page purpose.",
    guidance: `${GOOGLE}/search/docs/fundamentals/seo-starter-guide`,
    fix: "Add a clear visible H1.",
  },
  {
    name: "Search snippet",
    severity: "Opportunity",
    explanation: "Descriptions can improve result presentation.",
    guidance: `${GOOGLE}/search/docs/appearance/snippet`,
    fix: "Add a concise, page-specific summary.",
  },
  {
    name: "HTTPS and security",
    severity: "High",
    explanation: "Secure delivery protects visitors.",
    guidance: `${GOOGLE}/search/docs/advanced/security/https`,
    fix: "Enforce HTTPS and repair reported security delivery issues.",
  },
  {
    name: "Structured data validity",
    severity: "Medium",
    explanation: "Valid markup enables supported rich results.",
    guidance: `${GOOGLE}/search/docs/appearance/structured-data/intro-structured-data`,
    fix: "Correct JSON-LD and match visible content.",
  },
  {
    name: "Mobile-readable HTML",
    severity: "Medium",
    explanation: "Mobile-first systems need accessible rendered content.",
    guidance: `${GOOGLE}/search/docs/crawling-indexing/mobile/mobile-sites-mobile-first-indexing`,
    fix: "Repair viewport, language, alt text and accessible names.",
  },
  {
    name: "Valid HTML document structure",
    severity: "Medium",
    explanation: "Unambiguous document structure helps browsers and crawlers interpret page signals consistently.",
    guidance: "https://validator.w3.org/",
    fix: "Repair the recorded doctype, encoding, duplicate ID, title or canonical markup issue.",
  },
  {
    name: "Valid AMP baseline",
    severity: "Medium",
    explanation: "AMP pages must satisfy the AMP document format before they can be served reliably.",
    guidance: "https://amp.dev/documentation/guides-and-tutorials/learn/spec/amphtml/",
    fix: "Repair the AMP runtime, boilerplate, canonical, image or custom-script finding.",
  },
  {
    name: "Editorial language quality",
    severity: "Opportunity",
    explanation: "Clear, correct copy improves comprehension and perceived content quality.",
    guidance: `${GOOGLE}/search/docs/fundamentals/creating-helpful-content`,
    fix: "Review saved LanguageTool findings; configuration errors must be repaired before treating the page as checked.",
  },
  {
    name: "Reasonable crawl depth",
    severity: "Opportunity",
    explanation: "Important pages need clear internal paths.",
    guidance: `${GOOGLE}/search/docs/crawling-indexing/links-crawlable`,
    fix: "Link important pages contextually from relevant hubs.",
  },
];

export const EMPTY_SUMMARY: RequirementSummary = { urlCount: 0, results: [] };
export const URL_PAGE = 50;
export const CRAWLER_ACCESS_FINDING = "Search and AI crawler access";

export interface EvaluatedRequirement extends Requirement {
  affected: string[];
}

// Each catalogue entry with the URLs of the result of the same name (none when the core has no
// such result).
export function evaluateRequirements(summary: RequirementSummary): EvaluatedRequirement[] {
  const byName = new Map<string, string[]>();
  for (const result of summary.results) if (!byName.has(result.name)) byName.set(result.name, result.urls);
  return REQUIREMENTS.map((requirement) => ({ ...requirement, affected: byName.get(requirement.name) ?? [] }));
}

// The crawlers robots.txt shuts out, in the order of the answer.
export function blockedCrawlers(access: IndexerAccess | null): string[] {
  if (!access) return [];
  return Object.entries(access.botAccess)
    .filter(([, allowed]) => allowed === false)
    .map(([name]) => name);
}

export interface Tiles {
  passed: number;
  failed: number;
  blocked: number;
}

export function requirementTiles(summary: RequirementSummary, access: IndexerAccess | null): Tiles {
  const failed = evaluateRequirements(summary).filter((r) => r.affected.length > 0).length;
  const passed = summary.urlCount !== 0 ? Math.round((1 - failed / REQUIREMENTS.length) * 100) : 0;
  return { passed, failed, blocked: blockedCrawlers(access).length };
}

// Changes exactly when the findings a synchronisation would send could change: the crawl's URL
// count, each requirement's affected count and the set of blocked crawlers.
export function syncSignature(summary: RequirementSummary, access: IndexerAccess | null): string {
  const counts = evaluateRequirements(summary).map((r) => r.affected.length).join(",");
  const crawlers = access ? [...blockedCrawlers(access)].sort().join("|") : "unavailable";
  return `${summary.urlCount}:${counts}:${crawlers}`;
}

// One finding per requirement (an empty URL list clears an earlier one), and the crawler-access
// finding when robots.txt shuts a crawler out.
export function requirementFindings(summary: RequirementSummary, access: IndexerAccess | null): RequirementFindingInput[] {
  const findings: RequirementFindingInput[] = evaluateRequirements(summary).map((r) => ({
    source: "Requirements",
    name: r.name,
    severity: r.severity,
    fix: r.fix,
    urls: r.affected,
  }));
  const blocked = blockedCrawlers(access);
  if (access && blocked.length > 0) {
    findings.push({
      source: "Requirements",
      name: CRAWLER_ACCESS_FINDING,
      severity: "Critical",
      fix: `Allow required crawlers in robots.txt: ${blocked.join(", ")}.`,
      urls: [access.robotsUrl],
    });
  }
  return findings;
}

export function severityLabel(severity: Severity): string {
  return severity === "Opportunity" ? "Opp." : severity;
}

export function sitemapSentence(access: IndexerAccess): string {
  const sitemaps =
    access.sitemaps.length > 0
      ? `${access.sitemaps.length} sitemap declaration(s) found.`
      : "No Sitemap declaration found in robots.txt.";
  const indexnow = access.indexnowHint
    ? "IndexNow hint detected."
    : "IndexNow is not advertised; consider it for Bing-compatible engines.";
  return `${sitemaps} ${indexnow}`;
}

// The core's answers as the view reads them: a missing list counts as empty, so a partial record
// never breaks the page.
export function summaryOf(value: unknown): RequirementSummary {
  if (typeof value !== "object" || value === null) return EMPTY_SUMMARY;
  const record = value as Partial<RequirementSummary>;
  const results = Array.isArray(record.results)
    ? record.results.filter((r) => typeof r?.name === "string").map((r) => ({ name: r.name, urls: Array.isArray(r.urls) ? r.urls : [] }))
    : [];
  return { urlCount: typeof record.urlCount === "number" ? record.urlCount : 0, results };
}

export function accessOf(value: unknown): IndexerAccess | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Partial<IndexerAccess>;
  return {
    robotsUrl: typeof record.robotsUrl === "string" ? record.robotsUrl : "",
    robotsStatus: typeof record.robotsStatus === "number" ? record.robotsStatus : 0,
    sitemaps: Array.isArray(record.sitemaps) ? record.sitemaps : [],
    botAccess: typeof record.botAccess === "object" && record.botAccess !== null ? record.botAccess : {},
    indexnowHint: record.indexnowHint === true,
  };
}
