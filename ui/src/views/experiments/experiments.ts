// Content Refresh Experiments' pure parts: the records as the service sends them and the
// percentage change between a baseline and the latest figure.

export interface SearchFigures {
  clicks: number;
  impressions: number;
  position: number;
  ctr: number;
}

export interface AnalyticsFigures {
  sessions: number;
  engagedSessions: number;
  conversions: number;
}

export interface Experiment {
  id: number;
  url: string;
  releaseDate: string;
  note: string;
  baseline: SearchFigures;
  latest: SearchFigures;
  ga4Baseline?: AnalyticsFigures;
  ga4Latest?: AnalyticsFigures;
  lastMeasured?: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function searchFigures(value: unknown): SearchFigures {
  const r = record(value);
  return { clicks: num(r.clicks), impressions: num(r.impressions), position: num(r.position), ctr: num(r.ctr) };
}

function analyticsFigures(value: unknown): AnalyticsFigures | undefined {
  if (value === undefined || value === null) return undefined;
  const r = record(value);
  return { sessions: num(r.sessions), engagedSessions: num(r.engagedSessions), conversions: num(r.conversions) };
}

export function readExperiments(value: unknown): Experiment[] {
  return (Array.isArray(value) ? value : []).map((item) => {
    const r = record(item);
    return {
      id: Number(r.id),
      url: text(r.url),
      releaseDate: text(r.releaseDate),
      note: text(r.note),
      baseline: searchFigures(r.baseline),
      latest: searchFigures(r.latest),
      ga4Baseline: analyticsFigures(r.ga4Baseline),
      ga4Latest: analyticsFigures(r.ga4Latest),
      lastMeasured: text(r.lastMeasured) || undefined,
    };
  });
}

// From nothing to something counts as a full 100 % gain; nothing to nothing as no change.
export function percentChange(latest: number, baseline: number): number {
  if (baseline === 0) return latest === 0 ? 0 : 100;
  return ((latest - baseline) / baseline) * 100;
}

export const changeText = (pct: number): string => `${pct.toFixed(1)}%`;
export const isUp = (pct: number): boolean => pct >= 0;

export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

// A YYYY-MM-DD date as the local calendar shows it (read as a local day, so no zone shifts it).
export function localReleaseDate(day: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).toLocaleDateString();
}

export function windowHint(property: string, ga4Property: string): string {
  return (
    `GSC property: ${property || "not selected in Settings"}. Baseline uses the 28 days before release; ` +
    `post-release data excludes the latest two incomplete days. GA4 property: ${ga4Property || "optional / not selected"}.`
  );
}
