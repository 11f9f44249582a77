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

function isPrivateV4(host: string): boolean {
  if (!isDottedQuad(host)) return false;
  const [a = 0, b = 0] = host.split(".").map(Number);
  return a === 10 || a === 127 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
}

// A bracketed IPv6 host as URL writes it ("[::1]"): loopback, unique-local, link-local, or an
// IPv4-mapped private address.
function isPrivateV6(host: string): boolean {
  if (!host.startsWith("[") || !host.endsWith("]")) return false;
  const inner = host.slice(1, -1);
  if (inner === "::1") return true;
  const mapped = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(inner);
  if (mapped) {
    const high = parseInt(mapped[1] ?? "0", 16);
    const low = parseInt(mapped[2] ?? "0", 16);
    return isPrivateV4(`${high >> 8}.${high & 255}.${low >> 8}.${low & 255}`);
  }
  return /^f[cd][0-9a-f]{0,2}:/.test(inner) || /^fe[89ab][0-9a-f]:/.test(inner);
}

// Hosts only this machine or its network can reach: localhost, loopback and private
// addresses, single-label names and the local-only .test, .local and .localhost names. The
// host is URL's hostname (lower case, IPv6 in brackets).
export function isLocalSiteHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (isPrivateV4(host) || isPrivateV6(host)) return true;
  if (isDottedQuad(host) || host.startsWith("[")) return false;
  const labels = host.split(".");
  if (!labels.every((label) => LABEL.test(label))) return false;
  if (labels.length === 1) return true;
  const top = labels[labels.length - 1];
  return top === "test" || top === "local" || top === "localhost";
}

// "host:port" of an http(s) URL on a local host, the port written out; null otherwise. This is
// the form the crawl's allowedLocalOrigin option carries.
export function localOriginOf(address: string, anyHost = false): string | null {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  // A name that looks public may still lead to a private address; once the crawl was refused
  // for that, the same "host:port" form can be allowed.
  if (!anyHost && !isLocalSiteHost(url.hostname)) return null;
  const port = url.port !== "" ? url.port : url.protocol === "https:" ? "443" : "80";
  return `${url.hostname}:${port}`;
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
  if (isLocalSiteHost(host)) return { ok: true, value: url.origin };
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

// Whether a crawl row is a page whose own markup and text are judged (title, headings,
// description, canonical, content, audits): a 2xx answer of HTML, as the core's labels and
// requirements judge it. A redirect, an error answer or a file is not a page missing a title.
export function isCheckedPage(row: { status?: unknown; contentType?: unknown }): boolean {
  const status = typeof row.status === "number" ? row.status : 0;
  return status >= 200 && status <= 299 && typeof row.contentType === "string" && row.contentType.includes("text/html");
}
