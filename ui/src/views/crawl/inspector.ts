// What the inspector panel derives from a crawl row and the rows around it.
import type { JsonRecord } from "../../core/commands";
import { readCrawlPages } from "../../data/crawlPages";
import { livePages } from "../results/crawlRows";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function rowIssues(row: JsonRecord): string[] {
  const issues: string[] = [];
  const status = typeof row.status === "number" ? row.status : 0;
  if (status !== 200) issues.push(`HTTP status ${status}`);
  const indexability = text(row.indexability);
  if (indexability !== "Indexable") issues.push(indexability);
  // Page checks judge pages: a redirect, an error or an image has no title to miss.
  const page = status >= 200 && status < 300 && text(row.contentType).includes("text/html");
  if (page && text(row.title) === "") issues.push("Missing title");
  if (page && text(row.description) === "") issues.push("Missing meta description");
  if (page && text(row.h1) === "") issues.push("Missing H1");
  if (page && text(row.canonical) === "") issues.push("Missing canonical");
  issues.push(...texts(row.securityIssues));
  const audit = row.audit && typeof row.audit === "object" ? (row.audit as JsonRecord) : {};
  for (const key of ["structuredDataIssues", "hreflangIssues", "accessibilityIssues", "htmlIssues", "ampIssues", "grammarIssues"]) {
    issues.push(...texts(audit[key]));
  }
  issues.push(text(audit.grammarError));
  return issues.filter((i) => i !== "");
}

function withoutSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

export function incomingLinks(url: string, rows: readonly JsonRecord[]): JsonRecord[] {
  const target = withoutSlash(url);
  return rows.filter((r) => texts(r.outgoingUrls).some((o) => withoutSlash(o) === target));
}

export function richResultsUrl(url: string): string {
  return `https://search.google.com/test/rich-results?url=${encodeURIComponent(url)}`;
}

export function schemaValidatorUrl(url: string): string {
  return `https://validator.schema.org/#url=${encodeURIComponent(url)}`;
}

// The links to `url` among the rows of the crawl on screen (`incomingLinks`' rule): how many rows
// link to it and the addresses of the first `keep`, in crawl order. The rows are read a page at a
// time and dropped (a stored crawl's with the two members the rule reads), so neither the crawl
// nor a page linked from all of it is ever held in the window: a million rows are gigabytes.
// `progress` hears the rows read so far and the crawl's count after each page; once `current`
// answers false the reading stops.
export interface IncomingLinks {
  count: number;
  from: string[];
}

export async function incomingLinksOnScreen(
  projectId: string,
  live: boolean,
  crawlId: number,
  url: string,
  keep: number,
  progress: (read: number, total: number) => void = () => undefined,
  current: () => boolean = () => true,
): Promise<IncomingLinks> {
  const found: IncomingLinks = { count: 0, from: [] };
  let read = 0;
  const take = (rows: readonly JsonRecord[], total: number) => {
    const linking = incomingLinks(url, rows);
    found.count += linking.length;
    for (const row of linking.slice(0, Math.max(0, keep - found.from.length))) found.from.push(text(row.url));
    read += rows.length;
    if (current()) progress(read, total);
    return current();
  };
  if (live) await livePages(projectId, async (rows, total) => take(rows, total));
  else if (crawlId !== 0) await readCrawlPages(crawlId, take, current, ["url", "outgoingUrls"]);
  return found;
}

