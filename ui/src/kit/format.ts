// Formatters, checks and small helpers every view uses. Pure functions, no state.

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const index = Math.min(4, Math.floor(Math.log(n) / Math.log(1024)));
  const scaled = n / 1024 ** index;
  const text = scaled >= 10 || index === 0 ? Math.round(scaled).toString() : scaled.toFixed(1);
  return `${text} ${BYTE_UNITS[index]}`;
}

export function formatDateTime(value: string | number | Date | null | undefined): string {
  if (value === null || value === undefined || value === "") return "—";
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return "—";
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

export function formatCount(value: number | null | undefined, digits = 0): string {
  if (value === null || value === undefined) return "—";
  return new Intl.NumberFormat(undefined, {
    maximumFractionDigits: digits,
    notation: value > 9999 ? "compact" : "standard",
  }).format(value);
}

export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export interface SeverityGroup {
  impact: string;
  priority: number;
}

export function issueSeverityClass(group: SeverityGroup): "critical" | "opportunity" | "warning" {
  if (group.impact === "High" && group.priority >= 150) return "critical";
  if (group.impact === "Low") return "opportunity";
  return "warning";
}

export type WebsiteCheck = { ok: true; value: string } | { ok: false; error: string };

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
const DOTTED_QUAD = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

function isDottedQuad(host: string): boolean {
  const m = DOTTED_QUAD.exec(host);
  return m !== null && m.slice(1).every((part) => Number(part) <= 255);
}

export function validateWebsiteUrl(text: string): WebsiteCheck {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: false, error: "Website domain is required." };
  if (/\s/.test(trimmed)) return { ok: false, error: "Enter a URL without spaces." };
  const withScheme = SCHEME.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return { ok: false, error: "Enter a valid website URL, for example https://example.com." };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    return { ok: false, error: "Website URL must use http:// or https://." };
  }
  if (url.username !== "" || url.password !== "") {
    return { ok: false, error: "Website URL cannot contain a username or password." };
  }
  if (url.pathname !== "/" || url.search !== "" || url.hash !== "") {
    return { ok: false, error: "Enter the website root without a path, query or fragment." };
  }
  const host = url.hostname.toLowerCase();
  if (isDottedQuad(host) || !host.includes(".") || !host.split(".").every((label) => LABEL.test(label))) {
    return { ok: false, error: "Enter a valid public domain, for example example.com." };
  }
  return { ok: true, value: url.origin };
}

export interface Segment {
  field: string;
  operator: string;
  value: string;
}

export function segmentMatches(row: Record<string, unknown>, segment: Segment): boolean {
  const raw = row[segment.field === "status" ? "status" : segment.field];
  const text = raw === null || raw === undefined ? "" : String(raw);
  const haystack = text.toLowerCase();
  const needle = segment.value.toLowerCase();
  switch (segment.operator) {
    case "equals":
      return haystack === needle;
    case "startsWith":
      return haystack.startsWith(needle);
    case "regex":
      try {
        return new RegExp(segment.value, "i").test(text);
      } catch {
        return false;
      }
    case "range": {
      const [low, high] = segment.value.split("-").map((part) => (part.trim() === "" ? NaN : Number(part)));
      const n = text.trim() === "" ? NaN : Number(text);
      if (low === undefined || high === undefined || !Number.isFinite(low) || !Number.isFinite(high)) return false;
      return n >= low && n <= high;
    }
    default:
      return haystack.includes(needle);
  }
}
