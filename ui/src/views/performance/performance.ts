// The Performance view's pure parts: ratings, bands, page types, the lists derived from the
// stored results, and the distribution chart's geometry.
import { normalizePageUrl, vitalValue, type CrawlPages, type LighthouseResult } from "../lighthouse/lighthouse";

export type Rating = "Good" | "Needs improvement" | "Poor";
export type Band = "good" | "needs" | "poor";
export type StatusFilter = "all" | Band;

export function vitalRating(value: number, good: number, poor: number, lowerIsBetter = false): Rating {
  if (lowerIsBetter) {
    if (value <= good) return "Good";
    if (value <= poor) return "Needs improvement";
    return "Poor";
  }
  if (value >= good) return "Good";
  if (value >= poor) return "Needs improvement";
  return "Poor";
}

export function scoreBand(score: number): Band {
  if (score >= 90) return "good";
  if (score >= 50) return "needs";
  return "poor";
}

export function pageTypeOf(url: string): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    return "Page";
  }
  if (path === "/") return "Homepage";
  if (["blog", "article", "post"].some((w) => path.includes(w))) return "Article";
  if (path.includes("categor") || path.includes("skills")) return "Category";
  return "Page";
}

export function pathOf(url: string): string {
  try {
    return new URL(url).pathname || "/";
  } catch {
    return url || "/";
  }
}

export const passesAssessment = (r: LighthouseResult): boolean =>
  vitalValue(r, "lcp") <= 2500 && (vitalValue(r, "inp") === 0 || vitalValue(r, "inp") <= 200) && vitalValue(r, "cls") <= 0.1;

const runAtMs = (r: LighthouseResult): number => {
  const t = r.runAt ? Date.parse(r.runAt) : Number.NaN;
  return Number.isFinite(t) ? t : Number.NEGATIVE_INFINITY;
};

// Newest first. A result stored without a project belongs here when its page is one of this
// crawl's indexable pages.
export function projectResults(results: readonly LighthouseResult[], projectId: string, crawl: CrawlPages): LighthouseResult[] {
  const pages = crawl.indexableSet;
  return results
    .filter((r) => r.strategy === "mobile" && (r.projectId ? r.projectId === projectId : pages.has(normalizePageUrl(r.url))))
    .sort((a, b) => runAtMs(b) - runAtMs(a));
}

export function latestResults(newestFirst: readonly LighthouseResult[]): LighthouseResult[] {
  const seen = new Set<string>();
  return newestFirst.filter((r) => (seen.has(r.url) ? false : (seen.add(r.url), true)));
}

export interface Means {
  performance: number | null;
  lcpSeconds: number | null;
  inp: number | null;
  cls: number | null;
  passing: number;
}

const mean = (values: readonly number[]): number | null => (values.length ? values.reduce((s, v) => s + v, 0) / values.length : null);

export function meansOf(latest: readonly LighthouseResult[]): Means {
  const perf = mean(latest.map((r) => r.performance));
  return {
    performance: perf === null ? null : Math.round(perf),
    lcpSeconds: mean(latest.map((r) => vitalValue(r, "lcp") / 1000)),
    inp: mean(latest.map((r) => vitalValue(r, "inp")).filter((v) => v !== 0)),
    cls: mean(latest.map((r) => vitalValue(r, "cls"))),
    passing: latest.filter(passesAssessment).length,
  };
}

export function bandCounts(latest: readonly LighthouseResult[]): Record<StatusFilter, number> {
  const counts = { all: latest.length, poor: 0, needs: 0, good: 0 };
  for (const r of latest) counts[scoreBand(r.performance)] += 1;
  return counts;
}

export function filterRows(latest: readonly LighthouseResult[], search: string, status: StatusFilter): LighthouseResult[] {
  const q = search.trim().toLowerCase();
  return latest.filter((r) => r.url.toLowerCase().includes(q) && (status === "all" || scoreBand(r.performance) === status));
}

export function chartResults(latest: readonly LighthouseResult[], project: readonly LighthouseResult[], selection: string): LighthouseResult[] {
  if (selection === "aggregate") return latest.slice(0, 100).reverse();
  const one = project.find((r) => String(r.reportId ?? 0) === selection);
  return one ? [one] : [];
}

// ---- distribution chart ----

export const PLOT = { left: 48, right: 612, top: 15, bottom: 116, width: 564, height: 101 } as const;

export interface ChartMetric {
  key: "lcp" | "inp" | "cls";
  label: string;
  threshold: number;
  decimals: number;
  flatBelow: number;
}

export const CHART_METRICS: readonly ChartMetric[] = [
  { key: "lcp", label: "LCP", threshold: 2500, decimals: 2, flatBelow: 1 },
  { key: "inp", label: "INP", threshold: 200, decimals: 0, flatBelow: 1 },
  { key: "cls", label: "CLS", threshold: 0.1, decimals: 3, flatBelow: 0.0005 },
];

export function drawable(metric: ChartMetric["key"], value: number): boolean {
  return Number.isFinite(value) && (metric === "cls" ? value >= 0 : value > 0);
}

export const xAt = (i: number, n: number): number => (n <= 1 ? 330 : PLOT.left + (i * PLOT.width) / (n - 1));
export const yAt = (ratio: number): number => PLOT.bottom - (Math.min(2, Math.max(0, ratio)) * PLOT.height) / 2;

// The polyline pieces of one metric: a result without a drawable value ends a piece.
export function linePieces(results: readonly LighthouseResult[], metric: ChartMetric): { x: number; y: number }[][] {
  const pieces: { x: number; y: number }[][] = [];
  let piece: { x: number; y: number }[] = [];
  results.forEach((r, i) => {
    const value = vitalValue(r, metric.key);
    if (!drawable(metric.key, value)) {
      if (piece.length) pieces.push(piece);
      piece = [];
      return;
    }
    piece.push({ x: xAt(i, results.length), y: yAt(value / metric.threshold) });
  });
  if (piece.length) pieces.push(piece);
  return pieces;
}

export type LegendNote = { kind: "unavailable"; text: string } | { kind: "flat"; text: string } | null;

export function legendNote(results: readonly LighthouseResult[], metric: ChartMetric): LegendNote {
  const values = results.map((r) => vitalValue(r, metric.key)).filter((v) => drawable(metric.key, v));
  if (values.length === 0) return { kind: "unavailable", text: "No lab data" };
  if (values.length > 1 && Math.max(...values) - Math.min(...values) < metric.flatBelow) {
    return { kind: "flat", text: `Stable ${values[0]!.toFixed(metric.decimals)}` };
  }
  return null;
}

export function shortPath(url: string): string {
  const path = pathOf(url);
  return path.length > 50 ? `${path.slice(0, 47)}…` : path;
}

export const tooltipLeft = (x: number): number => Math.min(348, Math.max(48, x - 130));
