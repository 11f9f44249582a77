// What the inspector panel derives from a crawl row and the rows around it.
import type { JsonRecord } from "../../core/commands";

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
