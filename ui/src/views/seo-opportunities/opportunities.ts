// Filtering of the service's scored ranking opportunities: drilldown filters other views set,
// position bands, intent, minimum impressions and search. Scores, intents and actions are the
// service's values; nothing here computes them.

export interface OpportunityRow {
  query: string;
  page: string;
  intent: string;
  clicks: number;
  impressions: number;
  ctr: number;
  position: number;
  ctrGap: number;
  metric?: { sessions?: number; engagedSessions?: number; engaged?: number; conversions?: number };
  score: number;
  action: string;
}

export interface CannibalRow {
  query: string;
  pages: string[];
  impressions: number;
  clicks: number;
  bestPosition: number;
  recommendation: string;
}

export interface GscRow {
  keys?: unknown[];
  clicks?: number;
  impressions?: number;
  ctr?: number;
  position?: number;
}

export interface OpportunityAnswer {
  gscRows: GscRow[];
  rows: OpportunityRow[];
  segments: { top10: number; quickWins: number; build: number; lowCtr: number };
  trackedKeywordCount: number;
  cannibalizationRows: CannibalRow[];
  ga4Available: boolean;
}

export interface Drilldown {
  position?: { min: number; max: number; label?: string };
  query?: string;
  lowCtr?: true;
}

export type Band = "all" | "top-3" | "4-10" | "11-20" | "21-50";

const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const num = (value: unknown): number => (typeof value === "number" ? value : 0);

export function answerOf(value: unknown): OpportunityAnswer {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const s = (typeof v.segments === "object" && v.segments !== null ? v.segments : {}) as Record<string, unknown>;
  return {
    gscRows: list(v.gscRows),
    rows: list(v.rows),
    segments: { top10: num(s.top10), quickWins: num(s.quickWins), build: num(s.build), lowCtr: num(s.lowCtr) },
    trackedKeywordCount: num(v.trackedKeywordCount),
    cannibalizationRows: list(v.cannibalizationRows),
    ga4Available: Boolean(v.ga4Available),
  };
}

export function drilldownOf(value: unknown): Drilldown {
  if (typeof value !== "object" || value === null) return {};
  const v = value as Record<string, unknown>;
  const out: Drilldown = {};
  const p = v.position as Record<string, unknown> | undefined;
  if (p && typeof p.min === "number" && typeof p.max === "number") {
    out.position = { min: p.min, max: p.max, ...(typeof p.label === "string" ? { label: p.label } : {}) };
  }
  if (typeof v.query === "string") out.query = v.query;
  if (v.lowCtr === true) out.lowCtr = true;
  return out;
}

export const isEmptyDrilldown = (d: Drilldown): boolean => !d.position && d.query === undefined && !d.lowCtr;

export function effectiveBand(drilldown: Drilldown, selected: Band): Band {
  const p = drilldown.position;
  if (!p) return selected;
  if (p.max === 3) return "top-3";
  if (p.min <= 4 && p.max === 10) return "4-10";
  if (p.min === 11 && p.max === 20) return "11-20";
  if (p.min === 21 && p.max === 50) return "21-50";
  return selected;
}

const BANDS: Record<Exclude<Band, "all">, [number, number]> = { "top-3": [-Infinity, 3], "4-10": [4, 10], "11-20": [11, 20], "21-50": [21, 50] };

export interface RowFilter {
  drilldown: Drilldown;
  band: Band;
  intent: string;
  minImpressions: string;
  search: string;
}

export function minimumOf(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) && text.trim() !== "" ? Math.max(0, n) : 0;
}

export function filterRows(rows: readonly OpportunityRow[], f: RowFilter): OpportunityRow[] {
  const band = effectiveBand(f.drilldown, f.band);
  const min = minimumOf(f.minImpressions);
  const search = f.search.trim().toLocaleLowerCase();
  const query = f.drilldown.query?.toLocaleLowerCase();
  return rows.filter((row) => {
    if (isEmptyDrilldown(f.drilldown) && band === "all" && (row.position < 4 || row.position > 30)) return false;
    const p = f.drilldown.position;
    if (p && (row.position < p.min || row.position > p.max)) return false;
    if (!p && band !== "all") {
      const [lo, hi] = BANDS[band];
      if (row.position < lo || row.position > hi) return false;
    }
    if (query !== undefined && row.query.toLocaleLowerCase() !== query) return false;
    if (f.drilldown.lowCtr && !(row.impressions >= 50 && row.ctrGap > 0)) return false;
    if (f.intent !== "all" && row.intent !== f.intent) return false;
    if (row.impressions < min) return false;
    if (search && !`${row.query} ${row.page} ${row.intent} ${row.action}`.toLocaleLowerCase().includes(search)) return false;
    return true;
  });
}

export const engagedOf = (row: OpportunityRow): number => row.metric?.engagedSessions ?? row.metric?.engaged ?? 0;

// Plain comparisons, so texts order by character code; equal values keep the answer's order.
export function sortRows<T>(rows: readonly T[], value: (row: T) => number | string, direction: "asc" | "desc"): T[] {
  const sign = direction === "asc" ? 1 : -1;
  return rows
    .map((row, i) => ({ row, i, v: value(row) }))
    .sort((a, b) => (a.v < b.v ? -sign : a.v > b.v ? sign : a.i - b.i))
    .map((x) => x.row);
}

export const RANK_LABELS = ["HIGH IMPACT", "QUICK WIN", "CONTENT GAP"] as const;

export function topOpportunities(rows: readonly OpportunityRow[]): OpportunityRow[] {
  return sortRows(rows, (r) => r.score, "desc").slice(0, 3);
}

export const cacheKey = (gsc: string, ga4: string): string => `research-opportunities:${gsc}:${ga4}:28`;
