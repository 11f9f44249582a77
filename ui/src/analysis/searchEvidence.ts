// Analyses of search evidence: competing landing pages for one query, page movement around the
// latest ranking update, and content opportunities built from the strongest page clusters. Each
// ends in analysis findings, which the core turns into issue groups of the newest crawl.
import type { CrawlRow } from "../core/commands";
import { syncAnalysisFindings, type RequirementFindingInput } from "../data/analysisFindings";
import { readJson, writeText } from "../data/storage";
import { apiRequest } from "../service/api";

export const WEEK_MS = 604_800_000;
const TWO_DAYS_MS = 172_800_000;

// One Search Console row: keys [query, page] and its figures.
export interface Observation {
  keys?: unknown[];
  clicks?: unknown;
  impressions?: unknown;
  ctr?: unknown;
  position?: unknown;
  [key: string]: unknown;
}

export interface QueryRecord {
  query: string;
  page: string;
  clicks: number;
  impressions: number;
  ctr: number;
  position: number;
}

export interface ClusterPage {
  url: unknown;
  title: unknown;
  h1: unknown;
  wordCount: unknown;
  indexability: unknown;
  depth: unknown;
  canonical: unknown;
  inlinks: unknown;
  structuredDataCount: unknown;
}

export interface SerpEvidence {
  headings: string[];
  questions: string[];
}

export interface PageCluster {
  id: string;
  seed: string;
  targetUrl: string;
  score: number;
  totals: { clicks: number; impressions: number; ctr: number; position: number };
  queries: QueryRecord[];
  page?: ClusterPage;
  serp?: SerpEvidence;
}

export type ContentOpportunity = Record<string, unknown>;

// 32-bit FNV-1a over the UTF-16 code units, written in base 36: short, stable keys for caches.
export function shortHash(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash >>> 0).toString(36);
}

const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));

// A figure of the service's answer; absent or unreadable values are undefined.
function figure(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}
const num = (value: unknown): number => figure(value) ?? 0;

const withoutSlash = (url: string): string => (url.endsWith("/") ? url.slice(0, -1) : url);

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const textList = (value: unknown): string[] => list(value).map(text);

// The query and page of an observation, trimmed; undefined when either is missing.
function queryAndPage(observation: Observation): { query: string; page: string } | undefined {
  const keys = Array.isArray(observation.keys) ? observation.keys : [];
  const query = typeof keys[0] === "string" ? keys[0].trim() : "";
  const page = typeof keys[1] === "string" ? keys[1].trim() : "";
  if (query === "" || page === "") return undefined;
  return { query, page };
}

// The crawl's rows by URL without its trailing slash, of the pages the observations name only:
// nothing else is looked up, and a map of every row of a large crawl is a long task of the
// page's thread (over a second at a million rows) for a handful of lookups.
function rowIndex(rows: readonly CrawlRow[], observations: readonly Observation[]): Map<string, CrawlRow> {
  const wanted = new Set<string>();
  for (const observation of observations) {
    const named = queryAndPage(observation);
    if (named) wanted.add(withoutSlash(named.page));
  }
  const index = new Map<string, CrawlRow>();
  if (wanted.size === 0) return index;
  for (const row of rows) {
    if (typeof row.url !== "string") continue;
    const key = withoutSlash(row.url);
    if (wanted.has(key)) index.set(key, row);
  }
  return index;
}

// --- cannibalisation ---

interface Kept {
  query: string;
  page: string;
  observation: Observation;
}

export function findCannibalization(observations: readonly Observation[], crawlRows: readonly CrawlRow[]): RequirementFindingInput[] {
  const rows = rowIndex(crawlRows, observations);
  const groups = new Map<string, Map<string, Kept>>();
  for (const observation of observations) {
    const named = queryAndPage(observation);
    if (!named) continue;
    const key = named.query.toLocaleLowerCase();
    let pages = groups.get(key);
    if (!pages) groups.set(key, (pages = new Map()));
    // A later observation of a page replaces the earlier one; a Map keeps the first place.
    pages.set(named.page, { ...named, observation });
  }

  const findings: RequirementFindingInput[] = [];
  for (const pages of groups.values()) {
    if (pages.size < 2) continue;
    const sorted = [...pages.values()].sort(
      (a, b) =>
        num(b.observation.clicks) - num(a.observation.clicks) ||
        (figure(a.observation.position) ?? 101) - (figure(b.observation.position) ?? 101) ||
        num(b.observation.impressions) - num(a.observation.impressions),
    );
    const preferred = sorted[0];
    if (!preferred) continue;
    const clicks = sorted.reduce((sum, k) => sum + num(k.observation.clicks), 0);
    const impressions = sorted.reduce((sum, k) => sum + num(k.observation.impressions), 0);
    const advice =
      sorted.length >= 5
        ? "Choose a preferred page after intent review; consolidate overlapping content and internal signals only when the pages answer the same intent."
        : "Differentiate the competing pages by intent, or consolidate them when their purpose and content overlap.";
    const evidence = sorted
      .slice(0, 5)
      .map(
        (k) =>
          `${k.page} (position ${num(k.observation.position).toFixed(1)}, ${Math.round(num(k.observation.clicks))} clicks, ${Math.round(
            num(k.observation.impressions),
          )} impressions)`,
      )
      .join("; ");
    const title = text(rows.get(withoutSlash(preferred.page))?.title);
    findings.push({
      source: "Cannibalization",
      name: `Review cannibalization for “${preferred.query}”`,
      severity: clicks > 0 || impressions >= 50 ? "High" : "Medium",
      confidence: "Medium",
      effort: "Medium",
      fixability: "Assisted",
      urls: sorted.map((k) => k.page),
      fix:
        `Preferred URL candidate: ${preferred.page}${title ? ` (“${title}”)` : ""}. ${advice}` +
        ` Validate intent, titles, H1, canonical tags and internal links before changing URLs. Evidence: ${evidence}.`,
    });
  }
  return findings.sort((a, b) => b.urls.length - a.urls.length).slice(0, 100);
}

// --- ranking-update impact ---

function timeOf(value: unknown): number {
  if (typeof value === "number") return value;
  return typeof value === "string" ? Date.parse(value) : Number.NaN;
}

export async function assessAlgorithmImpact(
  projectId: string,
  gscProperty: string,
): Promise<{ affectedCount: number; updateName: string }> {
  const none = { affectedCount: 0, updateName: "" };
  if (!gscProperty) return none;
  // A feed that is not set up is the caller's to report (as a skipped stage), not a notice.
  const answer = await apiRequest<unknown>("/algorithm/updates", { silentStatuses: [404, 409] });
  const updates = isRecord(answer) ? list(answer.updates).filter(isRecord) : [];
  const now = Date.now();
  // An update younger than two days has no "during" window worth comparing yet.
  const update = updates.find((u) => now - timeOf(u.begin) >= TWO_DAYS_MS);
  if (!update) return none;
  const name = text(update.external_desc);
  const impact = await apiRequest<unknown>(
    `/algorithm/impact?property=${encodeURIComponent(gscProperty)}&incident=${encodeURIComponent(text(update.id))}`,
  );
  const data = isRecord(impact) ? impact : {};
  const confidence = data.confidence === "High" || data.confidence === "Medium" ? data.confidence : "";
  const affected = list(data.affectedPages)
    .filter(isRecord)
    .filter(
      (p) =>
        num(p.impressionsBefore) + num(p.impressionsDuring) >= 10 &&
        (num(p.clickDelta) < 0 || num(p.clickChangePct) <= -15 || num(p.positionDelta) >= 2),
    );
  const disclaimer = text(data.disclaimer);
  if (confidence === "" || data.risk === "Unaffected" || affected.length === 0) {
    await syncAnalysisFindings(projectId, [
      {
        source: "Algorithm Monitor",
        name: `No confirmed negative URL impact during ${name}`,
        severity: "Opportunity",
        confidence: "Medium",
        effort: "Low",
        fixability: "Manual",
        fix: `No sufficiently supported negative page-level movement was found in the equal Search Console comparison windows. ${disclaimer}`,
        urls: [],
      },
    ]);
    return { affectedCount: 0, updateName: name };
  }
  const before = isRecord(data.before) ? data.before : {};
  const during = isRecord(data.during) ? data.during : {};
  const summary =
    `Clicks ${num(before.clicks).toFixed(0)} → ${num(during.clicks).toFixed(0)} (${num(data.clickChangePct).toFixed(1)}%); ` +
    `impressions ${num(before.impressions).toFixed(0)} → ${num(during.impressions).toFixed(0)} (${num(data.impressionChangePct).toFixed(1)}%). ` +
    `Before: ${text(before.start)}–${text(before.end)}; during: ${text(during.start)}–${text(during.end)}.`;
  await syncAnalysisFindings(projectId, [
    {
      source: "Algorithm Monitor",
      name: `Review negative URL movement during ${name}`,
      severity: data.risk === "Strongly impacted" && confidence === "High" ? "High" : "Medium",
      confidence,
      effort: "Medium",
      fixability: "Assisted",
      urls: affected.map((p) => text(p.page)),
      fix: `This is a correlation review, not proof that the Google update caused the movement. ${summary} ${textList(data.actions).join(" ")} ${disclaimer}`,
    },
  ]);
  return { affectedCount: affected.length, updateName: name };
}

// --- page clusters ---

function clusterPage(row: CrawlRow): ClusterPage {
  return {
    url: row.url,
    title: row.title,
    h1: row.h1,
    wordCount: row.wordCount,
    indexability: row.indexability,
    depth: row.depth,
    canonical: row.canonical,
    inlinks: row.inlinks ?? 0,
    structuredDataCount: row.structuredDataCount ?? 0,
  };
}

export function positionFactor(position: number): number {
  if (position >= 4 && position <= 20) return 1.8;
  if (position <= 30) return 1.3;
  return 0.7;
}

export function buildPageClusters(observations: readonly Observation[], crawlRows: readonly CrawlRow[]): PageCluster[] {
  const rows = rowIndex(crawlRows, observations);
  const byPage = new Map<string, Observation[]>();
  for (const observation of observations) {
    const named = queryAndPage(observation);
    if (!named) continue;
    const page = withoutSlash(named.page);
    const seen = byPage.get(page);
    if (seen) seen.push(observation);
    else byPage.set(page, [observation]);
  }
  const clusters: PageCluster[] = [];
  for (const [page, group] of byPage) {
    const ordered = [...group].sort((a, b) => num(b.impressions) - num(a.impressions));
    const impressions = ordered.reduce((sum, o) => sum + num(o.impressions), 0);
    const clicks = ordered.reduce((sum, o) => sum + num(o.clicks), 0);
    const weighted = ordered.reduce((sum, o) => sum + (figure(o.position) ?? 100) * num(o.impressions), 0);
    const position = impressions > 0 ? weighted / impressions : 100;
    const ctr = impressions > 0 ? clicks / impressions : 0;
    const row = rows.get(page);
    const ctrFactor = ctr < 0.02 ? 1.5 : ctr < 0.05 ? 1.2 : 1;
    const thinFactor = num(row?.wordCount) < 500 ? 1.25 : 1;
    const queries = ordered.slice(0, 10).map((o) => ({
      query: queryAndPage(o)?.query ?? "",
      page: queryAndPage(o)?.page ?? "",
      clicks: num(o.clicks),
      impressions: num(o.impressions),
      ctr: num(o.ctr),
      position: num(o.position),
    }));
    const cluster: PageCluster = {
      id: shortHash(page),
      seed: queries[0]?.query ?? "",
      targetUrl: page,
      score: impressions * positionFactor(position) * ctrFactor * thinFactor,
      totals: { clicks, impressions, ctr, position },
      queries,
    };
    if (row) cluster.page = clusterPage(row);
    clusters.push(cluster);
  }
  return clusters.sort((a, b) => b.score - a.score).slice(0, 8);
}

// --- live search results ---

const serpKey = (projectId: string, seed: string): string => `seo-serp-cluster-${projectId}-${shortHash(seed.toLowerCase())}`;

function cachedSerp(key: string, now: number): SerpEvidence | undefined {
  const entry = readJson(key);
  if (!isRecord(entry) || typeof entry.savedAt !== "number" || now - entry.savedAt >= WEEK_MS) return undefined;
  const serp = entry.serp;
  if (!isRecord(serp) || !Array.isArray(serp.headings) || !Array.isArray(serp.questions)) return undefined;
  return { headings: textList(serp.headings), questions: textList(serp.questions) };
}

async function fetchSerp(seed: string): Promise<SerpEvidence> {
  const answer = await apiRequest<unknown>(
    `/serp/search?q=${encodeURIComponent(seed)}&country=us&language=en&device=desktop&limit=10&singlePage=1`,
    { silentStatuses: [404, 409] },
  );
  const data = isRecord(answer) ? answer : {};
  const headings: string[] = [];
  for (const result of list(data.organic).slice(0, 3)) {
    if (!isRecord(result)) continue;
    for (const part of [text(result.title), text(result.snippet)]) if (part !== "") headings.push(part);
  }
  const questions = list(data.peopleAlsoAsk)
    .slice(0, 3)
    .map((entry) => (isRecord(entry) ? text(entry.question) : ""))
    .filter((q) => q !== "");
  return { headings, questions };
}

// Never fails: a cluster whose results could not be loaded stays without serp.
export async function loadClusterSerp(projectId: string, clusters: readonly PageCluster[]): Promise<PageCluster[]> {
  const now = Date.now();
  return Promise.all(
    clusters.map(async (cluster) => {
      const key = serpKey(projectId, cluster.seed);
      const cached = cachedSerp(key, now);
      if (cached) return { ...cluster, serp: cached };
      try {
        const serp = await fetchSerp(cluster.seed);
        writeText(key, JSON.stringify({ savedAt: Date.now(), serp }));
        return { ...cluster, serp };
      } catch {
        return { ...cluster };
      }
    }),
  );
}

// --- content opportunities ---

const CATEGORY_LABELS: Record<string, string> = {
  "existing-page": "Content Optimization",
  "new-page": "Content Strategy",
  "long-tail": "Content Strategy",
  "topic-cluster": "Site Architecture",
  "internal-linking": "Internal Linking",
  cannibalization: "Cannibalization",
  "programmatic-seo": "Programmatic SEO",
  "free-tool": "Marketing Tools",
  "ai-citability": "AI Search",
};

// An unknown category still names content work; it goes with the general content class rather
// than into a class of its own that nothing else clears.
export function opportunityClass(category: unknown): string {
  return `AI · ${CATEGORY_LABELS[text(category)] ?? "Content Strategy"}`;
}

function opportunityFix(o: ContentOpportunity): string {
  const comma = (v: unknown) => textList(v).join(", ");
  const dot = (v: unknown) => textList(v).join(" · ");
  const parts: string[] = [];
  if (text(o.rootCause)) parts.push(`Root cause: ${text(o.rootCause)}.`);
  if (list(o.ruleCodes).length > 0) parts.push(`Audit rules: ${comma(o.ruleCodes)}.`);
  if (text(o.rationale)) parts.push(text(o.rationale));
  if (text(o.primaryKeyword)) parts.push(`Primary keyword: ${text(o.primaryKeyword)}.`);
  if (list(o.relatedKeywords).length > 0) parts.push(`Related: ${comma(o.relatedKeywords)}.`);
  if (list(o.questions).length > 0) parts.push(`Questions: ${dot(o.questions)}.`);
  if (list(o.suggestedSections).length > 0) parts.push(`Sections: ${dot(o.suggestedSections)}.`);
  const links = list(o.internalLinks)
    .filter(isRecord)
    .map((l) => `${text(l.fromUrl)} → ${text(l.toUrl)} (${text(l.anchor)})`);
  if (links.length > 0) parts.push(`Internal links: ${links.join(" · ")}.`);
  parts.push(`Acceptance: ${dot(o.acceptanceCriteria)}.`);
  parts.push(`Measure: ${dot(o.measurementPlan)}.`);
  parts.push(`Evidence: ${dot(o.evidence)}.`);
  return parts.join(" ");
}

export function opportunityFinding(o: ContentOpportunity): RequirementFindingInput {
  const url = text(o.targetUrl) || text(o.proposedUrl);
  const finding: RequirementFindingInput = {
    source: opportunityClass(o.category),
    name: text(o.title),
    severity: o.impact === "High" || o.impact === "Medium" ? o.impact : "Opportunity",
    fixability: "Assisted",
    urls: url ? [url] : [],
    fix: opportunityFix(o),
  };
  const confidence = o.confidence === "Low" ? "Medium" : o.confidence;
  if (typeof confidence === "string") finding.confidence = confidence;
  if (typeof o.effort === "string") finding.effort = o.effort;
  return finding;
}

// One call per class, one after the other: each call replaces its class in the newest crawl.
export async function syncOpportunityFindings(projectId: string, opportunities: readonly ContentOpportunity[]): Promise<void> {
  const classes = new Map<string, RequirementFindingInput[]>();
  for (const o of opportunities) {
    const finding = opportunityFinding(o);
    const seen = classes.get(finding.source);
    if (seen) seen.push(finding);
    else classes.set(finding.source, [finding]);
  }
  for (const findings of classes.values()) await syncAnalysisFindings(projectId, findings);
}

export interface AnalysisProject {
  id: string | number;
  name?: string;
  domain?: string;
}

const opportunityCacheKey = (projectId: string): string => `seo-cluster-analysis-${projectId}`;

function storeOpportunities(projectId: string, fingerprint: string, opportunities: ContentOpportunity[]): void {
  const listText = JSON.stringify(opportunities);
  writeText("research-content-opportunities", listText);
  writeText(`research-content-opportunities-${projectId}`, listText);
  writeText(opportunityCacheKey(projectId), JSON.stringify({ savedAt: Date.now(), fingerprint, opportunities }));
}

export async function generateContentOpportunities(
  project: AnalysisProject,
  projectId: string,
  settings: Record<string, unknown>,
  observations: readonly Observation[],
  crawlRows: readonly CrawlRow[],
  auditFindings: readonly unknown[],
): Promise<ContentOpportunity[]> {
  const gscProperty = text(settings.gscProperty);
  const ga4Property = text(settings.ga4Property);
  if (!gscProperty || !ga4Property || observations.length === 0 || crawlRows.length === 0) return [];
  const built = buildPageClusters(observations, crawlRows);
  if (built.length === 0) return [];
  const [clusters, analytics] = await Promise.all([
    loadClusterSerp(projectId, built),
    apiRequest<unknown>(`/integrations/google/data?service=ga4&property=${encodeURIComponent(ga4Property)}`),
  ]);
  const analyticsRows = isRecord(analytics) ? list(analytics.rows).filter(isRecord) : [];
  if (!clusters.some((c) => (c.serp?.headings.length ?? 0) > 0) || analyticsRows.length === 0) return [];
  const analyticsSummary = analyticsRows.slice(0, 24).map((row) => ({
    dimensions: list(row.dimensionValues).map((v) => (isRecord(v) ? v.value : undefined)),
    metrics: list(row.metricValues).map((v) => (isRecord(v) ? v.value : undefined)),
  }));

  const fingerprint = shortHash(JSON.stringify({ policyVersion: 4, clusters, auditFindings }));
  const cached = readJson(opportunityCacheKey(projectId));
  if (
    isRecord(cached) &&
    cached.fingerprint === fingerprint &&
    typeof cached.savedAt === "number" &&
    Date.now() - cached.savedAt < WEEK_MS &&
    Array.isArray(cached.opportunities)
  ) {
    const again = cached.opportunities.filter(isRecord);
    await syncOpportunityFindings(projectId, again);
    return again;
  }

  const answer = await apiRequest<unknown>("/ai/content-opportunities", {
    method: "POST",
    silentStatuses: [404, 409],
    body: JSON.stringify({
      projectId: project.id,
      topic: clusters[0]?.seed ?? "",
      domain: project.domain ?? "",
      language: "English",
      keywords: clusters.flatMap((c) => c.queries),
      existingPages: clusters.map((c) => c.targetUrl),
      questions: clusters.flatMap((c) => c.serp?.questions ?? []),
      serpHeadings: clusters.flatMap((c) => c.serp?.headings ?? []),
      crawlEvidenceCount: crawlRows.length,
      analyticsAvailable: true,
      crawlPages: clusters.flatMap((c) => (c.page ? [c.page] : [])),
      analyticsSummary,
      auditFindings,
      clusters: clusters.map((c) => ({
        ...c,
        serp: { headings: (c.serp?.headings ?? []).slice(0, 6), questions: (c.serp?.questions ?? []).slice(0, 3) },
      })),
    }),
  });
  const opportunities = (isRecord(answer) ? list(answer.opportunities) : []).filter(isRecord).slice(0, 12);
  storeOpportunities(projectId, fingerprint, opportunities);
  await syncOpportunityFindings(projectId, opportunities);
  return opportunities;
}
