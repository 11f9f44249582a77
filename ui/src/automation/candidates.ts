// Turns observed Search Console demand into editorial proposals for the optimisation queue: for
// every query ranking in positions 5–30 either an update of its landing page or a new page, with
// the evidence behind it and a draft that asks for first-party measurements. Pure: no commands,
// no requests, no storage.
import type { CrawlRow } from "../core/commands";
import type { QueryRecord } from "../analysis/searchEvidence";

// One Search Console row (query and landing page), as the search-evidence analyses read it.
export type SearchRow = QueryRecord;

export type Family = "operator" | "city" | "country" | "problem" | "comparison" | "tool" | "guide";

export interface Candidate {
  kind: "update" | "create";
  family: Family;
  query: string;
  targetURL: string;
  proposedURL: string;
  title: string;
  rationale: string;
  evidence: string[];
  metrics: { clicks: number; impressions: number; ctr: number; position: number };
  draftBody: string;
}

export interface MeasurementEvidence {
  sampleSize?: unknown;
  periodStart?: unknown;
  periodEnd?: unknown;
  source?: unknown;
  metrics?: unknown;
}

export const MAX_CANDIDATES = 100;

const OPERATORS = new Set(["orange", "play", "t-mobile", "tmobile", "plus", "verizon", "vodafone", "att", "comcast", "operator", "isp"]);
const CITIES = new Set(["warsaw", "warszawa", "krakow", "kraków", "gdansk", "gdańsk", "wroclaw", "wrocław", "poznan", "poznań", "city"]);
const COUNTRIES = new Set(["poland", "polska", "germany", "deutschland", "france", "spain", "italy", "uk", "usa", "country"]);
const PROBLEM_PHRASES = ["slow", "problem", "not working", "latency", "ping", "packet loss", "disconnect", "awaria", "wolny", "problem z"];
const COMPARISON_PHRASES = ["compare", "comparison", " vs ", "porówn"];
const TOOL_PHRASES = ["speed test", "ping test", "latency test", "diagnostic", "test prędkości"];
const STOP_WORDS = new Set(["internet", "speed", "test", "network", "quality", "problem", "awaria", "wolny", "slow", "in", "w", "the", "for", "dla"]);
// Families whose page must name the query's subject before it counts as the query's landing page.
const SUBJECT_FAMILIES = new Set<Family>(["operator", "city", "country", "problem"]);

const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : Number(value) || 0);
const withoutTrailingSlash = (url: string): string => (url.endsWith("/") ? url.slice(0, -1) : url);
const plain = (value: string): string => value.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").toLowerCase();

export function keywordFamily(query: string): Family {
  const lower = query.toLowerCase();
  const tokens = lower.split(/[^\p{L}\p{N}-]+/u).filter(Boolean);
  if (tokens.some((t) => OPERATORS.has(t))) return "operator";
  if (tokens.some((t) => CITIES.has(t))) return "city";
  if (tokens.some((t) => COUNTRIES.has(t))) return "country";
  if (PROBLEM_PHRASES.some((p) => lower.includes(p))) return "problem";
  if (COMPARISON_PHRASES.some((p) => lower.includes(p))) return "comparison";
  if (TOOL_PHRASES.some((p) => lower.includes(p))) return "tool";
  return "guide";
}

export function pageSlug(value: string): string {
  let slug = plain(value).replace(/[^a-z0-9]+/g, "-");
  if (slug.startsWith("-")) slug = slug.slice(1);
  if (slug.endsWith("-")) slug = slug.slice(0, -1);
  return slug.slice(0, 80);
}

export function siteOrigin(domain: string): string {
  const address = /^https?:\/\//.test(domain) ? domain : `https://${domain}`;
  try {
    return new URL(address).origin;
  } catch {
    return withoutTrailingSlash(domain);
  }
}

function pageMatches(query: string, family: Family, row: CrawlRow | undefined): boolean {
  if (!row) return false;
  if (!SUBJECT_FAMILIES.has(family)) return true;
  const tokens = plain(query)
    .split(/[^a-z0-9-]+/)
    .filter((t) => t.length > 2 && !STOP_WORDS.has(t));
  const page = plain([text(row.url), text(row.title), text(row.h1)].join(" "));
  return tokens.some((t) => page.includes(t));
}

const SEGMENTS: Record<Family, string> = {
  operator: "operator",
  city: "city",
  country: "country",
  problem: "problem",
  comparison: "comparison",
  tool: "tools",
  guide: "guides",
};

export function draftBody(query: string): string {
  return [
    `# ${query}`,
    "",
    "> Editorial draft — approval and evidence verification required.",
    "",
    "## Direct answer",
    "",
    "Explain the result in plain language using only verified project measurements.",
    "",
    "## Measured evidence",
    "",
    "- Sample size: [required]",
    "- Measurement period: [required]",
    "- Location/operator scope: [required]",
    "- Methodology and limitations: [required]",
    "",
    "## What the result means",
    "",
    "Connect speed, latency, ping, packet loss or availability measurements to a concrete user decision.",
    "",
    "## Recommended next action",
    "",
    "Link to the relevant diagnostic tool, report and two contextually related pages.",
    "",
    "## Sources",
    "",
    "Add primary sources and the first-party dataset/version used. Never invent statistics.",
  ].join("\n");
}

export function buildCandidates(project: { domain?: unknown }, rows: SearchRow[], crawlRows: CrawlRow[]): Candidate[] {
  const kept = rows
    .filter((r) => r.position >= 5 && r.position <= 30 && r.impressions > 0)
    .sort((a, b) => b.impressions - a.impressions);
  const crawled = new Map<string, CrawlRow>();
  for (const row of crawlRows) {
    const key = withoutTrailingSlash(text(row.url));
    if (!crawled.has(key)) crawled.set(key, row);
  }
  const origin = siteOrigin(text(project.domain));
  const seen = new Set<string>();
  const out: Candidate[] = [];
  for (const r of kept) {
    const page = withoutTrailingSlash(r.page);
    const key = `${r.query.toLowerCase()}|${page}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const row = crawled.get(page);
    const family = keywordFamily(r.query);
    const kind = r.page !== "" && pageMatches(r.query, family, row) ? "update" : "create";
    const evidence = [
      `Google Search Console: average position ${r.position.toFixed(1)}, ${Math.round(r.impressions)} impressions, ` +
        `${Math.round(r.clicks)} clicks, ${(r.ctr * 100).toFixed(1)}% CTR`,
      row
        ? `Latest local crawl: HTTP ${text(row.status)}, ${text(row.wordCount)} words, ${num(row.inlinks)} observed inlinks, ${text(row.indexability)}`
        : "No matching crawled landing page was found; verify the inventory and search intent before creating a URL.",
    ];
    out.push({
      kind,
      family,
      query: r.query,
      targetURL: r.page,
      proposedURL: kind === "create" ? `${origin}/${SEGMENTS[family]}/${pageSlug(r.query)}/` : "",
      title: kind === "update" ? `Improve ${r.page || r.query}` : `Create a data-backed ${family} page for “${r.query}”`,
      rationale:
        kind === "update"
          ? "This verified query already has demand in positions 5–30. Improve the preferred landing page instead of creating a competing URL."
          : "The query has verified impressions in positions 5–30 but no matching crawled landing page. Create only when first-party measurements make the page independently useful.",
      evidence,
      metrics: { clicks: r.clicks, impressions: r.impressions, ctr: r.ctr, position: r.position },
      draftBody: draftBody(r.query),
    });
    if (out.length >= MAX_CANDIDATES) break;
  }
  return out;
}

const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === "object" && !Array.isArray(value);

export function addMeasurementEvidence(candidates: Candidate[], evidence: unknown): Candidate[] {
  if (!isRecord(evidence)) return candidates;
  const sampleSize = num(evidence.sampleSize);
  const period = [evidence.periodStart, evidence.periodEnd].filter((p) => p !== undefined && p !== null && p !== "").map(text).join(" to ");
  const source = text(evidence.source) || "first-party measurement API";
  const metrics = isRecord(evidence.metrics)
    ? Object.entries(evidence.metrics).filter((e): e is [string, number] => typeof e[1] === "number").slice(0, 8)
    : [];
  const line = [
    `First-party measurements: ${source}`,
    sampleSize !== 0 ? `sample size ${sampleSize}` : "",
    period ? `period ${period}` : "",
    ...metrics.map(([name, value]) => `${name} ${value}`),
  ]
    .filter(Boolean)
    .join(" · ");
  return candidates.map((c) => ({
    ...c,
    evidence: [...c.evidence, line],
    draftBody: c.draftBody
      // Function replacements: a period or source text may hold "$" patterns.
      .replace("- Sample size: [required]", () => `- Sample size: ${sampleSize !== 0 ? sampleSize : "[required]"}`)
      .replace("- Measurement period: [required]", () => `- Measurement period: ${period || "[required]"}`),
  }));
}

// A Search Console answer row ({keys: [query, page], clicks, …}) as the builder reads it.
export function searchRowOf(row: unknown): SearchRow {
  const r = isRecord(row) ? row : {};
  const keys = Array.isArray(r.keys) ? r.keys : [];
  return {
    query: text(keys[0]),
    page: text(keys[1]),
    clicks: num(r.clicks),
    impressions: num(r.impressions),
    ctr: num(r.ctr),
    position: num(r.position),
  };
}
