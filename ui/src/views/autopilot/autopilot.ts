// The Autopilot view's fixed tables, its per-project setup as kept in the account settings, and
// the values derived from them.
import type { CrawlRow } from "../../core/commands";
import type { AutopilotFinding } from "../../analysis/autopilotFindings";

export type Category = "recommended" | "technical" | "content" | "ai" | "authority";

export interface Analyzer {
  id: string;
  name: string;
  description: string;
  source: string;
  minutes: number;
  categories: Category[];
  icon: "bug" | "gauge" | "file-search" | "magnifier" | "sparkles" | "link" | "code" | "people";
}

export const ANALYZERS: Analyzer[] = [
  { id: "technical", name: "Technical SEO", description: "Crawlability, indexation, canonicals and redirects", source: "Crawler", minutes: 2, categories: ["recommended", "technical"], icon: "bug" },
  { id: "vitals", name: "Core Web Vitals", description: "Performance and UX across key templates", source: "Local Lighthouse", minutes: 3, categories: ["recommended", "technical"], icon: "gauge" },
  { id: "content", name: "Content Quality", description: "Intent match, depth, duplication and decay", source: "Crawler · GA4", minutes: 4, categories: ["recommended", "content"], icon: "file-search" },
  { id: "keywords", name: "Keyword Opportunities", description: "Queries and quick-win landing pages", source: "GSC · SERP", minutes: 3, categories: ["recommended", "content"], icon: "magnifier" },
  { id: "aeo", name: "AEO & GEO Visibility", description: "Answer-engine readiness, entities and citations", source: "AI Search · Schema", minutes: 4, categories: ["recommended", "ai"], icon: "sparkles" },
  { id: "links", name: "Internal Linking", description: "Orphan pages, clusters and link equity", source: "Crawler", minutes: 2, categories: ["recommended", "technical"], icon: "link" },
  { id: "schema", name: "Schema & Structured Data", description: "Coverage, validity and missing markup", source: "Schema", minutes: 3, categories: ["recommended", "technical"], icon: "code" },
  { id: "competitors", name: "Competitor Gap", description: "Topics and SERP features competitors own", source: "SERP", minutes: 4, categories: ["recommended", "authority"], icon: "people" },
];

export const CATEGORIES: { value: Category; label: string }[] = [
  { value: "recommended", label: "Recommended" },
  { value: "technical", label: "Technical SEO" },
  { value: "content", label: "Content" },
  { value: "ai", label: "AI Search" },
  { value: "authority", label: "Authority" },
];

export const GOALS = ["Grow organic visibility", "Fix technical eligibility", "Improve AI citability", "Strengthen content architecture"];
export const LIMITS = ["100", "500", "1000", "5000"];
export const CADENCES = [
  { value: "daily", label: "Every day" },
  { value: "weekly", label: "Every week" },
  { value: "monthly", label: "Every month" },
];

export interface Setup {
  analyzers: string[];
  category: string;
  scope: "site" | "urls";
  selectedUrls: string;
  limit: string;
  goal: string;
  device: "mobile" | "desktop";
  briefs: boolean;
  cadence: "daily" | "weekly" | "monthly";
}

export const DEFAULT_SETUP: Setup = {
  analyzers: ["technical", "vitals", "content", "keywords", "aeo", "links"],
  category: "recommended",
  scope: "site",
  selectedUrls: "",
  limit: "1000",
  goal: "Grow organic visibility",
  device: "mobile",
  briefs: true,
  cadence: "weekly",
};

type Record_ = Record<string, unknown>;
export const isRecord = (value: unknown): value is Record_ => value !== null && typeof value === "object" && !Array.isArray(value);
export const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
const oneOf = <T extends string>(value: unknown, allowed: readonly T[]): T | undefined =>
  typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : undefined;

// A project's saved setup over the defaults: unknown analyzers are dropped, and a scope, device or
// cadence outside its values keeps the default.
export function setupFrom(saved: unknown): Setup {
  const s = isRecord(saved) ? saved : {};
  const known = new Set(ANALYZERS.map((a) => a.id));
  return {
    analyzers: Array.isArray(s.analyzers) ? s.analyzers.filter((id): id is string => typeof id === "string" && known.has(id)) : DEFAULT_SETUP.analyzers,
    category: typeof s.category === "string" ? s.category : DEFAULT_SETUP.category,
    scope: oneOf(s.scope, ["site", "urls"] as const) ?? DEFAULT_SETUP.scope,
    selectedUrls: typeof s.selectedUrls === "string" ? s.selectedUrls : DEFAULT_SETUP.selectedUrls,
    limit: typeof s.limit === "string" ? s.limit : DEFAULT_SETUP.limit,
    goal: typeof s.goal === "string" ? s.goal : DEFAULT_SETUP.goal,
    device: oneOf(s.device, ["mobile", "desktop"] as const) ?? DEFAULT_SETUP.device,
    briefs: typeof s.briefs === "boolean" ? s.briefs : DEFAULT_SETUP.briefs,
    cadence: oneOf(s.cadence, ["daily", "weekly", "monthly"] as const) ?? DEFAULT_SETUP.cadence,
  };
}

// The crawl rows the setup covers: the first `limit`, and with "urls" only the listed ones,
// matched exactly.
export function analyzedUrls(rows: CrawlRow[], setup: Setup): CrawlRow[] {
  const first = rows.slice(0, Number(setup.limit) || 0);
  if (setup.scope !== "urls") return first;
  const wanted = new Set(setup.selectedUrls.split(/\s+/).filter(Boolean));
  return first.filter((r) => wanted.has(text(r.url)));
}

// How many of the crawl's first rows the view reads: enough for every limit it offers and for the
// saved one, so changing the limit needs no second read.
export function rowsToRead(setup: Setup): number {
  return Math.max(Number(setup.limit) || 0, ...LIMITS.map(Number));
}

export function sourcesOf(crawlRows: number, searchRows: number): string[] {
  return [...(crawlRows > 0 ? ["Crawler"] : []), ...(searchRows > 0 ? ["GSC"] : [])];
}

export const coverageOf = (sources: string[]): number => Math.round((100 * sources.length) / 2);

export function estimateOf(selected: string[]): number {
  const minutes = ANALYZERS.filter((a) => selected.includes(a.id)).map((a) => a.minutes);
  return Math.max(1, ...minutes);
}

export function sourcePending(id: string, searchRows: number): boolean {
  return id === "vitals" || id === "competitors" || (id === "keywords" && searchRows === 0);
}

// A scheduled run's name without its "SEO Autopilot cron" prefix and dash; "Scheduled run {i}"
// when nothing is left.
export function runName(name: string, index: number): string {
  const rest = name.replace(/^SEO Autopilot cron/, "").replace(/^\s*[—-]?\s*/, "");
  return rest || `Scheduled run ${index}`;
}

// What the Autopilot's own reports write into their data block (analysis/autopilotFindings).
export type Finding = AutopilotFinding;

// The findings a report document carries in its data block, or null when it has none.
export function reportFindings(content: string): Finding[] | null {
  if (typeof DOMParser === "undefined" || !content) return null;
  const doc = new DOMParser().parseFromString(content, "text/html");
  const block = doc.querySelector('script#autopilot-data[type="application/json"]');
  if (!block) return null;
  let data: unknown;
  try {
    data = JSON.parse(block.textContent ?? "");
  } catch {
    return null;
  }
  if (!isRecord(data) || !Array.isArray(data.findings)) return null;
  const texts = (v: unknown) => (Array.isArray(v) ? v.map(text) : []);
  return data.findings.filter(isRecord).map((f) => ({
    id: text(f.id),
    title: text(f.title),
    detail: text(f.detail),
    impact: text(f.impact),
    analyzer: text(f.analyzer),
    urls: texts(f.urls),
    confidence: text(f.confidence),
    effort: text(f.effort),
    priority: text(f.priority),
    evidence: texts(f.evidence),
  }));
}

// Whether a recommendation's measurement may be taken now.
export function measurable(rec: Record_, now: number): boolean {
  if (rec.experimentId === undefined || rec.experimentId === null || rec.experimentId === "") return false;
  const due = Date.parse(text(rec.followUpAt));
  return Number.isFinite(due) && due <= now;
}

export const hasOutcome = (rec: Record_): boolean => isRecord(rec.outcome) && Object.keys(rec.outcome).length > 0;
