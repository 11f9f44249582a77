// The Algorithm Monitor's pure parts: the feed as stored and as received, the severity badge,
// the impact figures and the timeline's sort values.

export interface AlgorithmUpdate {
  id: string;
  external_desc: string;
  status_impact: string;
  begin: string;
  end?: string;
  severity?: string;
  uri: string;
}

export interface AffectedPage {
  page: string;
  clicksBefore: number;
  clicksDuring: number;
  clickDelta: number;
  positionBefore?: number;
  positionDuring?: number;
}

export interface ImpactWindow {
  clicks: number;
  impressions: number;
}

export interface ImpactAnswer {
  risk: string;
  confidence: string;
  clickChangePct: number;
  impressionChangePct: number;
  before: ImpactWindow;
  during: ImpactWindow & { start: string; end: string };
  affectedPages: AffectedPage[];
  actions: string[];
  disclaimer: string;
}

// The public Search Status dashboard; an incident's page is this address, "/" and its `uri`.
export const SEARCH_STATUS_DASHBOARD = "https://status.search.google.com";
export const FEED_TTL_MS = 86_400_000;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const optionalText = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const optionalNum = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// A feed from storage or the service: anything that is not an array counts as empty, and an
// element without an id is no update.
export function readUpdates(value: unknown): AlgorithmUpdate[] {
  if (!Array.isArray(value)) return [];
  const out: AlgorithmUpdate[] = [];
  for (const item of value) {
    const r = record(item);
    const id = typeof r.id === "number" ? String(r.id) : text(r.id);
    if (id === "") continue;
    out.push({
      id,
      external_desc: text(r.external_desc),
      status_impact: text(r.status_impact),
      begin: text(r.begin),
      end: optionalText(r.end),
      severity: optionalText(r.severity),
      uri: text(r.uri),
    });
  }
  return out;
}

export function readImpact(value: unknown): ImpactAnswer {
  const r = record(value);
  const before = record(r.before);
  const during = record(r.during);
  return {
    risk: text(r.risk),
    confidence: text(r.confidence),
    clickChangePct: num(r.clickChangePct),
    impressionChangePct: num(r.impressionChangePct),
    before: { clicks: num(before.clicks), impressions: num(before.impressions) },
    during: { clicks: num(during.clicks), impressions: num(during.impressions), start: text(during.start), end: text(during.end) },
    affectedPages: (Array.isArray(r.affectedPages) ? r.affectedPages : []).map((item) => {
      const p = record(item);
      return {
        page: text(p.page),
        clicksBefore: num(p.clicksBefore),
        clicksDuring: num(p.clicksDuring),
        clickDelta: num(p.clickDelta),
        positionBefore: optionalNum(p.positionBefore),
        positionDuring: optionalNum(p.positionDuring),
      };
    }),
    actions: (Array.isArray(r.actions) ? r.actions : []).filter((a): a is string => typeof a === "string"),
    disclaimer: text(r.disclaimer),
  };
}

export function severityLabel(severity: string | undefined): string {
  const trimmed = (severity ?? "").trim() || "Update";
  return trimmed.charAt(0).toUpperCase() + trimmed.slice(1).toLowerCase();
}

export function severityClass(severity: string | undefined): string {
  const trimmed = (severity ?? "").trim() || "Update";
  return `table-severity-badge ${trimmed.toLowerCase().replace(/[^a-z]+/g, "-")}`;
}

// Days of an evidence window, both ends counted.
export function evidenceDays(start: string, end: string): number {
  const span = Date.parse(end) - Date.parse(start);
  return Number.isFinite(span) ? Math.round(span / 86_400_000) + 1 : 0;
}

export const changeText = (pct: number): string => `${pct.toFixed(1)}%`;

export function incidentUrl(update: AlgorithmUpdate): string {
  return `${SEARCH_STATUS_DASHBOARD}/${update.uri.replace(/^\/+/, "")}`;
}

export const endSortValue = (update: AlgorithmUpdate): number =>
  update.end ? Date.parse(update.end) || 0 : Number.MAX_SAFE_INTEGER;

export const positionSortValue = (position: number | undefined): number => position ?? 101;

export function localDate(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleDateString();
}

export function localDateTime(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleString();
}

export function updateDescription(update: AlgorithmUpdate): string {
  return `${localDate(update.begin)} · ${update.end ? "Completed" : "Rolling out"}`;
}
