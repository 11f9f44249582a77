// The Monitoring view's records and the figures, rows and chart geometry derived from them.
import type { JsonRecord } from "../../core/commands";

export interface MonitorSnapshot {
  id: number;
  status: number;
  responseMs: number;
  contentHash: string;
  noindex: boolean;
  error: string;
  createdAt: string;
  changed: boolean;
}

export interface LocalMonitor {
  id: number;
  projectId: string;
  name: string;
  url: string;
  expectedStatus: number;
  intervalMinutes: number;
  alertChannels: string[];
  enabled: boolean;
  createdAt: string;
  latest: MonitorSnapshot | null;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function snapshotOf(record: unknown): MonitorSnapshot | null {
  if (record === null || typeof record !== "object") return null;
  const r = record as JsonRecord;
  return {
    id: num(r.id),
    status: num(r.status),
    responseMs: num(r.responseMs),
    contentHash: text(r.contentHash),
    noindex: r.noindex === true,
    error: text(r.error),
    createdAt: text(r.createdAt),
    changed: r.changed === true,
  };
}

export function monitorOf(record: JsonRecord): LocalMonitor {
  return {
    id: num(record.id),
    projectId: text(record.projectId),
    name: text(record.name),
    url: text(record.url),
    expectedStatus: num(record.expectedStatus),
    intervalMinutes: num(record.intervalMinutes),
    alertChannels: Array.isArray(record.alertChannels) ? record.alertChannels.filter((c): c is string => typeof c === "string") : [],
    enabled: record.enabled !== false,
    createdAt: text(record.createdAt),
    latest: snapshotOf(record.latest),
  };
}

// The core writes its time as "YYYY-MM-DD HH:MM:SS" in UTC without a zone mark; read as local
// time it would be off by the user's offset. NaN when the text is not such a time.
export function dbTime(value: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(value);
  if (!m) return Number.NaN;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
}

// A monitor is due once its interval has passed since its newest snapshot; one never checked
// (or whose time cannot be read) is due at once.
export function isDue(monitor: Pick<LocalMonitor, "intervalMinutes" | "latest">, now: number): boolean {
  const last = monitor.latest ? dbTime(monitor.latest.createdAt) : 0;
  return now - (Number.isNaN(last) ? 0 : last) >= monitor.intervalMinutes * 60_000;
}

export function isHealthy(monitor: LocalMonitor): boolean {
  const latest = monitor.latest;
  return latest !== null && latest.error === "" && latest.status === monitor.expectedStatus && !latest.noindex;
}

export const isOk = (s: MonitorSnapshot): boolean => s.error === "" && s.status >= 200 && s.status <= 399;
const isBad = (s: MonitorSnapshot): boolean => s.error !== "" || s.status >= 400;

export interface Figures {
  allSnapshots: MonitorSnapshot[];
  snapshotCount: number;
  uptime: number;
  healthy: number;
  incidents: number;
  recentChecks: MonitorSnapshot[];
}

export function figuresOf(monitors: LocalMonitor[], history: Map<number, MonitorSnapshot[]>): Figures {
  const allSnapshots = [...history.values()].flat().sort((a, b) => dbTime(b.createdAt) - dbTime(a.createdAt) || b.id - a.id);
  const okCount = allSnapshots.filter(isOk).length;
  const snapshotCount = allSnapshots.length;
  return {
    allSnapshots,
    snapshotCount,
    uptime: snapshotCount === 0 ? 0 : (100 * okCount) / snapshotCount,
    healthy: monitors.filter(isHealthy).length,
    incidents: monitors.filter((m) => m.latest !== null && !isHealthy(m)).length,
    recentChecks: allSnapshots.slice(0, 72).reverse(),
  };
}

export function uptimeText(figures: Pick<Figures, "uptime" | "snapshotCount">): string {
  return figures.snapshotCount === 0 ? "—" : `${figures.uptime.toFixed(2)}%`;
}

export type Tab = "all" | "healthy" | "issues";

export function visibleMonitors(monitors: LocalMonitor[], search: string, tab: Tab): LocalMonitor[] {
  const needle = search.toLowerCase();
  return monitors.filter((m) => {
    if (!`${m.name}${m.url}`.toLowerCase().includes(needle)) return false;
    if (tab === "healthy") return isHealthy(m);
    if (tab === "issues") return !isHealthy(m);
    return true;
  });
}

export function statusText(monitor: LocalMonitor): string {
  const latest = monitor.latest;
  if (!latest) return "Pending";
  if (latest.error !== "") return "Error";
  return `${latest.status} ${isHealthy(monitor) ? "OK" : "Attention"}`;
}

export type ActivityKind = "bad" | "changed" | "good";

export function activityOf(s: MonitorSnapshot): { kind: ActivityKind; text: string } {
  // An answer of 400 or more is a failed check even though the fetch itself succeeded: calling
  // it "passed" beside a red marker would contradict itself.
  if (isBad(s)) return { kind: "bad", text: "Endpoint check failed" };
  if (s.changed) return { kind: "changed", text: "Page content changed" };
  return { kind: "good", text: "Endpoint check passed" };
}

export function relativeTime(value: string | null | undefined, now: number): string {
  const at = value ? dbTime(value) : Number.NaN;
  if (Number.isNaN(at)) return "Not checked";
  const minutes = Math.max(0, Math.round((now - at) / 60_000));
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} h ago`;
  return new Date(at).toLocaleDateString();
}

export function localTime(value: string): string {
  const at = dbTime(value);
  return Number.isNaN(at) ? "" : new Date(at).toLocaleString();
}

export const CHANNELS: readonly { key: string; label: string }[] = [
  { key: "in-app", label: "In-app" },
  { key: "email", label: "E-mail" },
  { key: "slack", label: "Slack" },
  { key: "webhook", label: "Webhook" },
];

// What this installation does with a channel: a change of a monitor's state reaches the bell
// for "in-app"; the others are stored and shown with the monitor, and delivered nowhere.
export function deliveryText(key: string): string {
  return key === "in-app" ? "Shown in the bell on this installation" : "Not delivered by this installation";
}

// The chart's drawing area in view-box units.
export const CHART = { width: 590, height: 120, left: 8, right: 578, grid: [22, 60, 100] } as const;

// A check on the uptime line: a passed one at the top, a failed one at the bottom, so that a
// series of failures never draws where a series of passes would.
export const uptimeValue = (s: MonitorSnapshot): number => (isOk(s) ? 100 : 0);

export function chartPoints(values: number[], line: "uptime" | "response"): { x: number; y: number }[] {
  const n = values.length;
  const top = Math.max(...values, 1);
  const bottom = Math.min(...values, 0);
  const range = Math.max(top - bottom, 1);
  return values.map((value, i) => {
    const x = CHART.left + (i * (CHART.right - CHART.left)) / Math.max(n - 1, 1);
    const scaled = ((value - bottom) * 75) / range;
    return { x, y: line === "uptime" ? 100 - scaled : 18 + scaled };
  });
}
