// Local Lighthouse tests: the stored results, the test settings, the one test job of the window,
// the choice of pages and the batch run with its performance findings. Shared by every mount of
// the Performance view, so a batch goes on when the view is left.
import { invoke, messageOf, type JsonRecord } from "../../core/commands";
import { syncAnalysisFindings, type RequirementFindingInput } from "../../data/analysisFindings";
import { ShardedMap, ShardedSet } from "../../data/shardedMap";
import { siteAccess } from "../../data/siteAccess";
import { LOCAL_LIGHTHOUSE_RESULTS_KEY, readJson, readText, writeText } from "../../data/storage";

export interface LighthouseInsight {
  id: string;
  title: string;
  description: string;
  displayValue?: string;
  score: number;
}

export interface LighthouseResult {
  projectId?: string;
  url: string;
  strategy: string;
  performance: number;
  lcp: number;
  cls: number;
  inp: number;
  fcp: number;
  crux: string;
  runAt: string;
  insights: LighthouseInsight[];
  reportId?: number;
  cached: boolean;
  // Field data, when a source of it ever writes these; read through vitalValue.
  cruxLcp?: number;
  cruxInp?: number;
  cruxCls?: number;
  cruxFcp?: number;
}

export const RESULT_LIMIT = 1000;
export const URL_LIMIT_KEY = "seo-lighthouse-url-limit";
export const ROTATION_DAYS_KEY = "seo-lighthouse-rotation-days";
export const customUrlsKey = (projectId: string): string => `seo-lighthouse-custom-urls:${projectId}`;
export const URL_LIMITS = [5, 10, 25, 50, 100] as const;
export const ROTATION_CHOICES = [1, 3, 7, 14, 30] as const;
const DAY_MS = 86_400_000;

export type VitalMetric = "lcp" | "inp" | "cls" | "fcp";

export function vitalValue(result: LighthouseResult, metric: VitalMetric): number {
  const field = result[`crux${metric[0]!.toUpperCase()}${metric.slice(1)}` as "cruxLcp"];
  if (typeof field === "number") return field;
  return result[metric];
}

// ---- store and settings ----

// An unreadable store counts as empty: the next write replaces it with a valid list.
export function readResults(): LighthouseResult[] {
  const value = readJson(LOCAL_LIGHTHOUSE_RESULTS_KEY);
  if (!Array.isArray(value)) return [];
  return value.filter((r): r is LighthouseResult => typeof r === "object" && r !== null && typeof (r as { url?: unknown }).url === "string");
}

export function writeResults(results: readonly LighthouseResult[]): void {
  writeText(LOCAL_LIGHTHOUSE_RESULTS_KEY, JSON.stringify(results.slice(-RESULT_LIMIT)));
}

function storedNumber(key: string, fallback: number, min: number, max: number): number {
  const text = readText(key);
  const value = text === "" ? Number.NaN : Number(text);
  if (!Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export const readUrlLimit = (): number => storedNumber(URL_LIMIT_KEY, 5, 5, 100);
export const readRotationDays = (): number => storedNumber(ROTATION_DAYS_KEY, 3, 1, 30);
export const writeUrlLimit = (n: number): void => writeText(URL_LIMIT_KEY, String(n));
export const writeRotationDays = (n: number): void => writeText(ROTATION_DAYS_KEY, String(n));
export const readCustomUrls = (projectId: string): string => readText(customUrlsKey(projectId));
export const writeCustomUrls = (projectId: string, text: string): void => writeText(customUrlsKey(projectId), text);

// ---- the window's job ----

export interface JobState {
  running: boolean;
  projectId: string;
  done: number;
  total: number;
  activeUrl: string;
}

interface Job extends JobState {
  listeners: Set<(state: JobState) => void>;
}

declare global {
  interface Window {
    __seoLighthouseJob?: Job;
  }
}

export function lighthouseJob(): Job {
  if (!window.__seoLighthouseJob) {
    window.__seoLighthouseJob = { running: false, projectId: "", done: 0, total: 0, activeUrl: "", listeners: new Set() };
  }
  return window.__seoLighthouseJob;
}

export function jobState(): JobState {
  const { running, projectId, done, total, activeUrl } = lighthouseJob();
  return { running, projectId, done, total, activeUrl };
}

export function updateLighthouseJob(patch: Partial<JobState>): void {
  const job = lighthouseJob();
  Object.assign(job, patch);
  for (const listener of [...job.listeners]) listener(jobState());
}

export function subscribeLighthouseJob(listener: (state: JobState) => void): () => void {
  const job = lighthouseJob();
  job.listeners.add(listener);
  return () => job.listeners.delete(listener);
}

// ---- pages ----

export interface PageAggregate {
  url: string;
  clicks: number;
  impressions: number;
  position: number;
  ctr: number;
}

export type CrawlRow = JsonRecord;

export function normalizePageUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  parsed.hash = "";
  let text = parsed.toString();
  if (parsed.pathname !== "/" && text.endsWith("/")) text = text.slice(0, -1);
  return text;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const str = (v: unknown): string => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

export function aggregatePages(observations: readonly JsonRecord[]): PageAggregate[] {
  const groups = new Map<string, { clicks: number; impressions: number; weighted: number }>();
  for (const o of observations) {
    const keys = Array.isArray(o.keys) ? (o.keys as unknown[]) : [];
    const page = str(keys.length > 1 ? keys[1] : keys[0]);
    if (!page) continue;
    const url = normalizePageUrl(page);
    if (!url) continue;
    const g = groups.get(url) ?? { clicks: 0, impressions: 0, weighted: 0 };
    const impressions = num(o.impressions);
    g.clicks += num(o.clicks);
    g.impressions += impressions;
    g.weighted += num(o.position) * Math.max(impressions, 1);
    groups.set(url, g);
  }
  return [...groups].map(([url, g]) => ({
    url,
    clicks: g.clicks,
    impressions: g.impressions,
    position: g.weighted / Math.max(g.impressions, 1),
    ctr: g.impressions > 0 ? g.clicks / g.impressions : 0,
  }));
}

export function parseCustomUrls(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const part of text.split(/[\r\n,]+/)) {
    const candidate = part.trim();
    if (!candidate) continue;
    let parsed: URL;
    try {
      parsed = new URL(candidate);
    } catch {
      continue;
    }
    if (parsed.protocol !== "http:" && parsed.protocol !== "https:") continue;
    if (seen.has(candidate)) continue;
    seen.add(candidate);
    out.push(candidate);
    if (out.length === 100) break;
  }
  return out;
}

export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export const isIndexableHtml = (row: CrawlRow): boolean =>
  str(row.contentType).includes("text/html") && str(row.indexability) === "Indexable";

function templateWeight(url: string, row: CrawlRow | undefined): number {
  if (url.endsWith("/")) return 1;
  const depth = row && row.depth !== undefined && row.depth !== null && row.depth !== "" ? num(row.depth) : 9;
  if (depth <= 1) return 0.9;
  if (depth <= 2) return 0.75;
  const type = (str(row?.contentType) || url).toLowerCase();
  return ["categor", "product", "service", "tool"].some((w) => type.includes(w)) ? 0.7 : 0.5;
}

interface Candidate extends PageAggregate {
  score: number;
  decline: number;
}

const inBand = (c: PageAggregate): boolean => c.position >= 4 && c.position <= 20;

// What the selection and the results' filter read of a crawl, kept instead of its rows: each
// normalised address with the first row that has it (depth and content type are read), and the
// normalised addresses of the indexable HTML rows in crawl order, as a list and as a set. It is
// built a page of rows at a time, so a crawl of 100,000 rows is never held, nor walked in one
// task, as rows. `hashes` are the fill's hashes of the indexable addresses for one rotation
// period, made as the pages come when the period is known then, else by the first selection of
// that period (about 50 ms for 80,000 addresses, which would otherwise be paid on every render).
// The map and the set hold an entry per row, and grow in small steps (data/shardedMap.ts). The
// map's value is not the row but what is read of it, one record for each content type and depth
// (`facts`): a million kept rows made the collector's pauses close to a second.
export interface CrawlPages {
  rows: number;
  byUrl: ShardedMap<CrawlRow>;
  indexable: string[];
  indexableSet: ShardedSet;
  hashes: { period: number; values: number[] };
  facts: Map<string, CrawlRow>;
}

// The members of a row the selection reads.
export const CRAWL_PAGE_MEMBERS = ["url", "contentType", "indexability", "depth"] as const;

export function emptyCrawlPages(period = Number.NaN): CrawlPages {
  return { rows: 0, byUrl: new ShardedMap(), indexable: [], indexableSet: new ShardedSet(), hashes: { period, values: [] }, facts: new Map() };
}

// The rotation period a moment falls in.
export const rotationPeriod = (now: number, rotationDays: number): number => Math.floor(now / (Math.max(1, rotationDays) * DAY_MS));

// FNV-1a of `${period}:${url}`, the prefix's state taken once.
function periodHasher(period: number): (url: string) => number {
  const start = fnv1a(`${period}:`);
  return (url) => {
    let hash = start;
    for (let i = 0; i < url.length; i += 1) {
      hash ^= url.charCodeAt(i);
      hash = Math.imul(hash, 16777619) >>> 0;
    }
    return hash >>> 0;
  };
}

// The members of a row that `templateWeight` reads, shared by every row with the same ones; an
// empty depth stands for one that is missing.
function factsOf(pages: CrawlPages, row: CrawlRow): CrawlRow {
  const contentType = str(row.contentType);
  const depth = row.depth === undefined || row.depth === null || row.depth === "" ? "" : num(row.depth);
  const key = `${depth}\u0000${contentType}`;
  let facts = pages.facts.get(key);
  if (!facts) {
    facts = { contentType, depth };
    pages.facts.set(key, facts);
  }
  return facts;
}

export function addCrawlRows(pages: CrawlPages, rows: readonly CrawlRow[]): CrawlPages {
  const hashing = pages.hashes.values.length === pages.indexable.length && !Number.isNaN(pages.hashes.period);
  const hashOf = hashing ? periodHasher(pages.hashes.period) : null;
  for (const row of rows) {
    pages.rows += 1;
    const url = normalizePageUrl(str(row.url));
    if (url && !pages.byUrl.has(url)) pages.byUrl.set(url, factsOf(pages, row));
    if (isIndexableHtml(row)) {
      pages.indexable.push(url);
      pages.indexableSet.add(url);
      if (hashOf) pages.hashes.values.push(hashOf(url));
    }
  }
  return pages;
}

export const crawlPagesOf = (rows: readonly CrawlRow[]): CrawlPages => addCrawlRows(emptyCrawlPages(), rows);

function fillHashes(pages: CrawlPages, period: number): number[] {
  if (pages.hashes.period !== period || pages.hashes.values.length !== pages.indexable.length) {
    pages.hashes = { period, values: pages.indexable.map(periodHasher(period)) };
  }
  return pages.hashes.values;
}

// The positions of the `count` smallest hashes, ordered by hash, ties by position: what the
// fill takes of the order of every address by its hash. One pass keeps the best `count` in a
// heap (its root the greatest of them); ordering all the addresses of a million-row crawl
// (800,000 of them) was a sort of most of a second in one task, for the few that are taken.
function smallestByHash(hashes: readonly number[], count: number): number[] {
  const heap: number[] = [];
  const above = (a: number, b: number) => hashes[a]! > hashes[b]! || (hashes[a] === hashes[b] && a > b);
  const swap = (a: number, b: number) => {
    const held = heap[a]!;
    heap[a] = heap[b]!;
    heap[b] = held;
  };
  for (let position = 0; position < hashes.length && count > 0; position += 1) {
    if (heap.length < count) {
      heap.push(position);
      for (let k = heap.length - 1; k > 0 && above(heap[k]!, heap[(k - 1) >> 1]!); k = (k - 1) >> 1) swap(k, (k - 1) >> 1);
    } else if (hashes[position]! < hashes[heap[0]!]!) {
      // A later position with an equal hash comes after the root, so only a smaller hash enters.
      heap[0] = position;
      for (let k = 0; ; ) {
        const left = 2 * k + 1;
        const right = left + 1;
        let top = k;
        if (left < heap.length && above(heap[left]!, heap[top]!)) top = left;
        if (right < heap.length && above(heap[right]!, heap[top]!)) top = right;
        if (top === k) break;
        swap(k, top);
        k = top;
      }
    }
  }
  return heap.sort((a, b) => hashes[a]! - hashes[b]! || a - b);
}

export function selectLighthouseUrls(
  current: readonly JsonRecord[],
  previous: readonly JsonRecord[],
  pagesOfCrawl: CrawlPages,
  limit = 5,
  now: number = Date.now(),
  rotationDays = 3,
): string[] {
  const previousByUrl = new Map(aggregatePages(previous).map((p) => [p.url, p]));
  const crawl = pagesOfCrawl.byUrl;
  const pages = aggregatePages(current).filter((p) => crawl.has(p.url));
  const C = Math.max(1, ...pages.map((p) => p.clicks));
  const I = Math.max(1, ...pages.map((p) => p.impressions));
  const scored: Candidate[] = pages.map((p) => {
    const opportunity = inBand(p) ? Math.min(1, (p.impressions / I) * 0.65 + (1 - Math.min(p.ctr / 0.05, 1)) * 0.35) : 0;
    const before = previousByUrl.get(p.url);
    const decline = before ? Math.max(0, (before.clicks - p.clicks) / Math.max(before.clicks, 1)) : 0;
    const score = 0.35 * (p.impressions / I) + 0.25 * (p.clicks / C) + 0.25 * templateWeight(p.url, crawl.get(p.url)) + 0.15 * opportunity;
    return { ...p, score, decline };
  });
  // Array.prototype.sort is stable, so ties keep the score order in every later ordering.
  const candidates = [...scored].sort((a, b) => b.score - a.score);

  const chosen: string[] = [];
  const pick = (c: Candidate | undefined) => {
    if (c && !chosen.includes(c.url)) chosen.push(c.url);
  };
  // Each of these business picks is one page; when it is a page already chosen nothing is added,
  // and the rotation and the sample below fill the place.
  const byClicks = [...candidates].sort((a, b) => b.clicks - a.clicks);
  pick(byClicks[0]);
  pick(byClicks[1]);
  pick([...candidates].sort((a, b) => b.impressions - a.impressions)[0]);
  const opportunities = candidates.filter(inBand).sort((a, b) => b.impressions * (1 - b.ctr) - a.impressions * (1 - a.ctr));
  pick(opportunities[0]);

  const period = rotationPeriod(now, rotationDays);
  const rest = candidates.filter((c) => !chosen.includes(c.url)).sort((a, b) => b.decline - a.decline || b.score - a.score);
  if (rest.length > 0) pick(rest[period % rest.length]);

  const hashOf = (url: string) => fnv1a(`${period}:${url}`);
  const remaining = candidates.filter((c) => !chosen.includes(c.url)).sort((a, b) => hashOf(a.url) - hashOf(b.url));
  for (const c of remaining) {
    if (chosen.length >= limit) break;
    pick(c);
  }
  if (chosen.length < limit) {
    // Each address hashed once rather than in every comparison (a large crawl has 100,000 of
    // them); ties keep crawl order, as the stable sort of the addresses did. Only the start of
    // that order is made: the places left, the pages already chosen and a few repeated or empty
    // addresses, twice as much each time those run out first. A longer start begins with the
    // shorter one, whose addresses are taken or skipped again, so the pick is the one of the
    // whole order.
    const fill = pagesOfCrawl.indexable;
    const hashes = fillHashes(pagesOfCrawl, period);
    for (let want = limit + chosen.length + 16; ; want *= 2) {
      const order = smallestByHash(hashes, Math.min(want, fill.length));
      for (const i of order) {
        if (chosen.length >= limit) break;
        const url = fill[i]!;
        if (url !== "" && !chosen.includes(url)) chosen.push(url);
      }
      if (chosen.length >= limit || order.length >= fill.length) break;
    }
  }
  return chosen.slice(0, limit);
}

// ---- results from the core's answers ----

const MARKDOWN_LINK = /\[([^\]]*)\]\([^)]*\)/g;

export function insightsOf(audits: unknown): LighthouseInsight[] {
  if (typeof audits !== "object" || audits === null) return [];
  const list: LighthouseInsight[] = [];
  for (const [key, value] of Object.entries(audits as Record<string, unknown>)) {
    if (typeof value !== "object" || value === null) continue;
    const a = value as Record<string, unknown>;
    if (typeof a.score !== "number" || !Number.isFinite(a.score) || a.score >= 0.9) continue;
    if (!a.title) continue;
    if (a.scoreDisplayMode === "notApplicable" || a.scoreDisplayMode === "informative") continue;
    const insight: LighthouseInsight = {
      id: str(a.id) || key,
      title: str(a.title),
      description: str(a.description).replace(MARKDOWN_LINK, "$1").slice(0, 320),
      score: a.score,
    };
    if (a.displayValue !== undefined && a.displayValue !== null) insight.displayValue = str(a.displayValue);
    list.push(insight);
  }
  return list.sort((x, y) => x.score - y.score).slice(0, 12);
}

export function resultOf(projectId: string, url: string, answer: JsonRecord, now: Date = new Date()): LighthouseResult {
  const lhr = (typeof answer.lighthouseResult === "object" && answer.lighthouseResult !== null ? answer.lighthouseResult : {}) as Record<string, unknown>;
  const audits = (typeof lhr.audits === "object" && lhr.audits !== null ? lhr.audits : {}) as Record<string, { numericValue?: unknown }>;
  const categories = (lhr.categories ?? {}) as { performance?: { score?: unknown } };
  const metric = (id: string) => num(audits[id]?.numericValue);
  const score = categories.performance?.score;
  const generated = str(answer.generatedAt);
  const parsed = generated ? new Date(generated.includes("T") ? generated : `${generated.replace(" ", "T")}Z`) : null;
  const result: LighthouseResult = {
    projectId,
    url,
    strategy: "mobile",
    performance: typeof score === "number" ? Math.round(score * 100) : 0,
    lcp: metric("largest-contentful-paint"),
    cls: metric("cumulative-layout-shift"),
    inp: metric("interaction-to-next-paint"),
    fcp: metric("first-contentful-paint"),
    crux: "LOCAL_LAB",
    runAt: parsed && !Number.isNaN(parsed.getTime()) ? parsed.toISOString() : now.toISOString(),
    insights: insightsOf(lhr.audits),
    cached: answer.cached === true,
  };
  if (typeof answer.reportId === "number") result.reportId = answer.reportId;
  return result;
}

export function performanceFindings(results: readonly LighthouseResult[]): RequirementFindingInput[] {
  const urls = (test: (r: LighthouseResult) => boolean) => [...new Set(results.filter(test).map((r) => r.url))];
  return [
    {
      source: "Performance",
      name: "Low Lighthouse performance score",
      severity: "High",
      urls: urls((r) => r.performance < 90),
      fix: "Implement the highest-impact Lighthouse opportunities and rerun local Lighthouse.",
    },
    {
      source: "Performance",
      name: "Slow Largest Contentful Paint",
      severity: "High",
      urls: urls((r) => r.lcp > 2500),
      fix: "Optimize the LCP resource, server response, critical CSS and image delivery until LCP is at most 2.5 seconds.",
    },
    {
      source: "Performance",
      name: "Poor Interaction to Next Paint",
      severity: "High",
      urls: urls((r) => r.inp > 200),
      fix: "Reduce long main-thread tasks and JavaScript execution until INP is at most 200 ms.",
    },
    {
      source: "Performance",
      name: "Layout instability",
      severity: "Medium",
      urls: urls((r) => r.cls > 0.1),
      fix: "Reserve dimensions for media and dynamic UI so CLS remains at or below 0.1.",
    },
  ];
}

export interface BatchHooks {
  // The view's own flag and error text.
  isViewRunning?: () => boolean;
  setError?: (text: string) => void;
  // Told after every stored result, so the view shows it at once.
  onResults?: (results: LighthouseResult[]) => void;
}

// The advice names the local renderer service only when the runner could not be reached; any
// other failure (a refused address, a failed audit) already says what went wrong.
export function batchFailureText(message: string, saved: number, total: number): string {
  const advice = message.startsWith("Local Lighthouse runner is unavailable")
    ? " The local renderer service is not answering: it may still be starting, or it stopped. Retry once it answers, or start it again."
    : "";
  return `${message.replace(/\.$/, "")}. Partial results were saved (${saved}/${total}).${advice}`;
}

// Tests the URLs one after the other and stores each result as it comes. Answers whether a
// batch ran (false when another one already holds the window's job).
export async function runLighthouseBatch(projectId: string, urls: readonly string[], hooks: BatchHooks = {}): Promise<boolean> {
  if (hooks.isViewRunning?.() || lighthouseJob().running || urls.length === 0) return false;
  updateLighthouseJob({ running: true, projectId, done: 0, total: urls.length, activeUrl: urls[0] ?? "" });
  hooks.setError?.("");
  const before = readResults();
  const fresh: LighthouseResult[] = [];
  try {
    const access = await siteAccess(projectId);
    for (const url of urls) {
      updateLighthouseJob({ activeUrl: url });
      try {
        const answer = await invoke("run_local_lighthouse", { projectId, url, force: false, ...access });
        fresh.push(resultOf(projectId, url, answer));
      } catch (reason) {
        hooks.setError?.(batchFailureText(messageOf(reason), fresh.length, urls.length));
        break;
      }
      updateLighthouseJob({ done: fresh.length });
      const stored = [...before, ...fresh];
      writeResults(stored);
      hooks.onResults?.(readResults());
    }
    if (fresh.length > 0 && projectId) {
      try {
        await syncAnalysisFindings(projectId, performanceFindings(fresh));
      } catch (reason) {
        // The stored results stay; the person learns the findings did not reach the crawl.
        hooks.setError?.(messageOf(reason));
      }
    }
  } finally {
    updateLighthouseJob({ running: false, activeUrl: "" });
  }
  return true;
}

// The automatic selection's pages that have no mobile result of the project from the last day.
export function dueForDailyRun(urls: readonly string[], results: readonly LighthouseResult[], projectId: string, now: number): string[] {
  return urls.filter(
    (url) =>
      !results.some((r) => {
        if (r.projectId !== projectId || r.strategy !== "mobile" || r.url !== url) return false;
        const at = Date.parse(r.runAt);
        return Number.isFinite(at) && now - at < DAY_MS;
      }),
  );
}
