// The Migration, Sitemap and Log Analyzer tabs: pure functions over the newest crawl's rows and
// pasted text.
import type { CrawlRow } from "../../core/commands";

export const text = (value: unknown): string => (typeof value === "string" ? value : "");
export const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface MigrationPair {
  old: string;
  next: string;
  status: number;
  canonical: string;
}

export function migrationPairs(urlText: string, rows: readonly CrawlRow[]): MigrationPair[] {
  const lines = urlText
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  return lines.map((old, i) => {
    const row = rows[i];
    return { old, next: text(row?.url), status: num(row?.status), canonical: text(row?.canonical) };
  });
}

const quoted = (value: string | number): string => `"${String(value).replace(/"/g, '""')}"`;

export function migrationCsv(pairs: readonly MigrationPair[]): string {
  return ["Old URL,New URL,New status,Canonical", ...pairs.map((p) => [p.old, p.next, p.status, p.canonical].map(quoted).join(","))].join("\n");
}

export const isHtml = (row: CrawlRow): boolean => text(row.contentType).includes("text/html");

export function sitemapRows(rows: readonly CrawlRow[]): CrawlRow[] {
  return rows.filter((row) => isHtml(row) && row.status === 200 && row.indexability === "Indexable");
}

// "&" first, so an escape is never escaped twice.
export const escapeLoc = (url: string): string => url.replace(/&/g, "&amp;").replace(/</g, "&lt;");

export function sitemapXml(rows: readonly CrawlRow[]): string {
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">',
    ...sitemapRows(rows).map((row) => `  <url><loc>${escapeLoc(text(row.url))}</loc></url>`),
    "</urlset>",
  ].join("\n");
}

export interface LogSummary {
  requests: number;
  botHits: number;
  googlebotHits: number;
  errors: number;
  botLines: string[];
}

const BOT = /googlebot|bingbot|yandexbot|duckduckbot/i;
const GOOGLEBOT = /googlebot/i;
// A status-like token: three digits from 400 to 599 with white space on both sides.
const ERROR_TOKEN = /(?<=\s)[45]\d\d(?=\s)/;

export function analyzeLog(logText: string, listed = 200): LogSummary {
  const lines = logText.split("\n").filter((line) => line.trim() !== "");
  const bots = lines.filter((line) => BOT.test(line));
  return {
    requests: lines.length,
    botHits: bots.length,
    googlebotHits: bots.filter((line) => GOOGLEBOT.test(line)).length,
    errors: lines.filter((line) => ERROR_TOKEN.test(line)).length,
    botLines: bots.slice(-listed).reverse(),
  };
}

// A download the browser makes itself; nothing passes through the core.
export function browserDownload(content: string | readonly BlobPart[], fileName: string, type = "text/plain"): void {
  const href = URL.createObjectURL(new Blob(typeof content === "string" ? [content] : [...content], { type }));
  const link = document.createElement("a");
  link.href = href;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(href), 1000);
}
