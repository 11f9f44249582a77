// The Overview's figures, derived from the newest crawl's issue groups and the Search Console
// observations, and its small stores (tracked phrases, hand-over keys). Pure where it can be.
import { issueSeverityClass, type SearchConsoleObservation } from "../../kit";
import { readJson, writeText } from "../../data/storage";

export type JsonRecord = Record<string, unknown>;
export type Severity = "Critical" | "Warning" | "Opportunity";

export interface TopIssue {
  id: string;
  title: string;
  detail: string;
  severity: Severity;
  priority: number;
  // How many pages the group names (its stored count: the groups come without their URL lists).
  pages: number;
}

export interface QueryAggregate {
  query: string;
  clicks: number;
  impressions: number;
  position: number;
}

export interface TopKeyword extends QueryAggregate {
  change: number | null;
}

export interface TrackedPhrase {
  phrase: string;
  source: "Manual" | "AI";
}

export interface GscDay {
  date: string;
  clicks: number;
  impressions: number;
  position: number;
}

export interface Ga4Day {
  date: string;
  sessions: number;
  engaged: number;
  conversions: number;
}

const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
export const num = (value: unknown): number => {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : Number.NaN;
  return Number.isFinite(n) ? n : 0;
};
const isRecord = (value: unknown): value is JsonRecord => value !== null && typeof value === "object" && !Array.isArray(value);
const grouped = (n: number) => new Intl.NumberFormat().format(n);

const SEVERITY: Record<string, Severity> = { critical: "Critical", warning: "Warning", opportunity: "Opportunity" };

// Ignored groups are the user's decision not to act: they count nowhere on this page.
export function topIssues(groups: readonly JsonRecord[]): TopIssue[] {
  return groups
    .filter((g) => g.status !== "ignored")
    .map((g) => {
      const priority = num(g.priority);
      return {
        id: text(g.id),
        title: text(g.title),
        detail: `Priority ${priority} · ${text(g.issueClass)} · ${grouped(num(g.count))} affected pages`,
        severity: SEVERITY[issueSeverityClass({ impact: text(g.impact), priority })] ?? "Warning",
        priority,
        pages: num(g.count),
      };
    })
    .sort((a, b) => b.priority - a.priority || b.pages - a.pages);
}

export function siteHealth(crawledPages: number, affected: number): number | null {
  if (crawledPages <= 0) return null;
  return Math.max(0, Math.floor(100 - (100 * affected) / crawledPages));
}

export function passedChecks(crawledPages: number, items: number): string {
  if (crawledPages <= 0) return "—";
  return `${Math.max(0, 100 - Math.round((100 * items) / 7))}%`;
}

export function healthVerdict(health: number | null, affected: number): { title: string; note: string } {
  if (health === null) return { title: "Run a crawl", note: "No crawl evidence is available." };
  if (health >= 85) return { title: "Excellent", note: "Your site is healthy. Keep up the great work!" };
  const note = `${affected} URLs need attention.`;
  return health >= 65 ? { title: "Good, but needs attention", note } : { title: "Action required", note };
}

function queryOf(observation: JsonRecord): string {
  const keys = Array.isArray(observation.keys) ? observation.keys : [];
  return text(keys[0] ?? observation.query).trim();
}

export function aggregateQueries(observations: readonly JsonRecord[]): QueryAggregate[] {
  const groups = new Map<string, { query: string; clicks: number; impressions: number; weighted: number }>();
  for (const o of observations) {
    const query = queryOf(o);
    if (query === "") continue;
    const key = query.toLocaleLowerCase();
    const entry = groups.get(key) ?? { query, clicks: 0, impressions: 0, weighted: 0 };
    entry.clicks += num(o.clicks);
    entry.impressions += num(o.impressions);
    entry.weighted += num(o.position) * Math.max(1, num(o.impressions));
    groups.set(key, entry);
  }
  return [...groups.values()].map((g) => ({
    query: g.query,
    clicks: g.clicks,
    impressions: g.impressions,
    position: g.weighted / Math.max(1, g.impressions),
  }));
}

export function topKeywords(current: readonly JsonRecord[], previous: readonly JsonRecord[]): TopKeyword[] {
  const before = new Map(aggregateQueries(previous).map((q) => [q.query.toLocaleLowerCase(), q.position]));
  return aggregateQueries(current)
    .map((q) => {
      const old = before.get(q.query.toLocaleLowerCase());
      return { ...q, change: old === undefined ? null : old - q.position };
    })
    .sort((a, b) => b.impressions - a.impressions)
    .slice(0, 5);
}

export interface SearchTotals {
  impressions: number;
  clicks: number;
  position: number | null;
  ctr: number | null;
}

export function searchTotals(observations: readonly JsonRecord[]): SearchTotals {
  const impressions = observations.reduce((sum, o) => sum + num(o.impressions), 0);
  const clicks = observations.reduce((sum, o) => sum + num(o.clicks), 0);
  const position = observations.length > 0 ? observations.reduce((sum, o) => sum + num(o.position), 0) / observations.length : null;
  return { impressions, clicks, position, ctr: impressions > 0 ? (100 * clicks) / impressions : null };
}

export interface SearchChanges {
  impressions: number | null;
  position: number | null;
  ctr: number | null;
}

export function searchChanges(current: SearchTotals, previous: SearchTotals): SearchChanges {
  return {
    impressions: previous.impressions > 0 ? (100 * (current.impressions - previous.impressions)) / previous.impressions : null,
    // Positive means better: a smaller position number.
    position: current.position !== null && previous.position !== null ? previous.position - current.position : null,
    ctr: current.ctr !== null && previous.ctr !== null ? current.ctr - previous.ctr : null,
  };
}

export const arrow = (change: number): string => (change >= 0 ? "↑" : "↓");

export function impressionsNote(change: number | null): string {
  return change === null ? "Connect previous GSC period" : `${arrow(change)} ${Math.abs(change).toFixed(1)}% vs previous period`;
}

export function changeNote(change: number | null, unit = ""): string {
  return change === null ? "No comparison" : `${arrow(change)} ${Math.abs(change).toFixed(1)}${unit}`;
}

export function gscDaysOf(rows: readonly JsonRecord[]): GscDay[] {
  return rows.map((row) => ({
    date: text(Array.isArray(row.keys) ? row.keys[0] : ""),
    clicks: num(row.clicks),
    impressions: num(row.impressions),
    position: num(row.position),
  }));
}

// The query/page rows of the current period as the position chart reads them.
export function observationsOf(rows: readonly JsonRecord[]): SearchConsoleObservation[] {
  return rows.map((row) => ({
    keys: Array.isArray(row.keys) ? row.keys.map((key) => text(key)) : [],
    clicks: num(row.clicks),
    impressions: num(row.impressions),
    ctr: num(row.ctr),
    position: num(row.position),
  }));
}

const valueAt = (list: unknown, index: number): unknown => {
  const entry = Array.isArray(list) ? list[index] : undefined;
  return isRecord(entry) ? entry.value : undefined;
};

export function ga4DaysOf(rows: readonly JsonRecord[]): Ga4Day[] {
  return rows.map((row) => {
    const raw = text(valueAt(row.dimensionValues, 0));
    const date = /^\d{8}$/.test(raw) ? `${raw.slice(0, 4)}-${raw.slice(4, 6)}-${raw.slice(6)}` : raw;
    return {
      date,
      sessions: num(valueAt(row.metricValues, 0)),
      engaged: num(valueAt(row.metricValues, 1)),
      conversions: num(valueAt(row.metricValues, 2)),
    };
  });
}

export function autopilotSchedules(schedules: unknown, projectId: string): JsonRecord[] {
  return (Array.isArray(schedules) ? schedules : [])
    .filter(isRecord)
    .filter((s) => num(s.projectId) === Number(projectId) && s.action === "seo-autopilot");
}

// --- tracked phrases ---

export const trackedKey = (projectId: string): string => `tracked-keywords:${projectId}`;

export function readTrackedPhrases(projectId: string): TrackedPhrase[] {
  const stored = readJson(trackedKey(projectId));
  if (!Array.isArray(stored)) return [];
  return stored
    .filter(isRecord)
    .filter((p) => typeof p.phrase === "string")
    .map((p) => ({ phrase: text(p.phrase), source: p.source === "AI" ? "AI" : "Manual" }));
}

export function writeTrackedPhrases(projectId: string, phrases: readonly TrackedPhrase[]): void {
  writeText(trackedKey(projectId), JSON.stringify(phrases));
}

const tracked = (phrases: readonly TrackedPhrase[], phrase: string) =>
  phrases.some((p) => p.phrase.toLocaleLowerCase() === phrase.toLocaleLowerCase());

export function addPhrase(phrases: readonly TrackedPhrase[], typed: string): TrackedPhrase[] {
  const phrase = typed.trim();
  if (phrase === "" || tracked(phrases, phrase)) return [...phrases];
  return [...phrases, { phrase, source: "Manual" }];
}

export function phrasesFromAnswer(content: string): string[] {
  return content
    .split(/\r?\n/)
    .map((line) => line.replace(/^[-*\d.)\s]+/, "").trim())
    .filter((line) => line !== "")
    .slice(0, 8);
}

export function addRecommended(phrases: readonly TrackedPhrase[], recommended: readonly string[]): TrackedPhrase[] {
  const next = [...phrases];
  for (const phrase of recommended) if (!tracked(next, phrase)) next.push({ phrase, source: "AI" });
  return next;
}

export function recommendationContext(observations: readonly JsonRecord[]): string {
  if (observations.length === 0) return "No GSC evidence; infer only from the project name and domain.";
  return observations
    .slice(0, 60)
    .map((o) => `${queryOf(o)} | impressions ${num(o.impressions)} | position ${num(o.position)}`)
    .join("\n");
}

export function phraseMatch(phrase: string, observations: readonly JsonRecord[]): JsonRecord | undefined {
  const wanted = phrase.toLocaleLowerCase();
  return observations.find((o) => queryOf(o).toLocaleLowerCase() === wanted);
}

// --- hand-over to other views (read once by the receiving view) ---

function writeSession(entries: Record<string, string>): void {
  try {
    for (const [key, value] of Object.entries(entries)) window.sessionStorage.setItem(key, value);
  } catch {
    // Without session storage the other view opens unfiltered.
  }
}

export type IssueFilter = "all" | "critical" | "warning" | "opportunity";

export function handOverToAnalysis(filter: IssueFilter, issueId?: string): void {
  writeSession({
    "analysis-category-filter": filter,
    "analysis-scroll-to-list": "1",
    ...(issueId === undefined ? {} : { "analysis-review-issue": issueId }),
  });
}

export function handOverToOpportunities(filters: Record<string, unknown>): void {
  writeSession({ "research-drilldown-filters": JSON.stringify(filters) });
}

export function positionDrilldown(min: number, max: number, label: string): Record<string, unknown> {
  return { position: { min, max, label } };
}
