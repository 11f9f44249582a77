// The crawl's table exports: each kind builds its header row and data rows from the crawl on
// screen; the export routine turns them into a file and writes it.
import { segmentMatches } from "../../kit/format";
import { buildExportTable, type ExportFormat } from "../../export/exportTable";
import { exportFile } from "../../export/exportFile";
import { audit, isHtml, issueMap, list, num, str, type Row, type SavedSegment } from "./results";

export const EXPORT_KINDS = [
  { value: "current", label: "Current table" },
  { value: "pages", label: "All page evidence" },
  { value: "issues", label: "Issue pages", description: "One CSV row per issue with class and type" },
  { value: "redirects", label: "Redirects" },
  { value: "internal-links", label: "Internal links" },
  { value: "external-links", label: "External links" },
  { value: "images", label: "Image inventory" },
  { value: "canonicals", label: "Canonical audit" },
  { value: "validation", label: "Validation findings" },
  { value: "extractions", label: "Custom extractions" },
] as const;

export type ExportKind = (typeof EXPORT_KINDS)[number]["value"];

export function exportFileStem(kind: ExportKind, tab: string): string {
  switch (kind) {
    case "current":
      return `crawl-${tab.toLowerCase().replace(/ /g, "-")}`;
    case "pages":
      return "crawl-all-pages";
    case "issues":
      return "crawl-issue-pages";
    default:
      return `crawl-${kind}`;
  }
}

export interface ExportSource {
  tab: string;
  // Every row of the current table, all its pages, after its issue, focus and segment filters
  // ("current" only).
  visible: readonly Row[];
  // Every row of the crawl on screen.
  all: readonly Row[];
  segments: readonly SavedSegment[];
  schemas: readonly { name: string }[];
}

export interface ExportSheet {
  headers: string[];
  rows: unknown[][];
}

const bar = (value: unknown) => list(value).join(" | ");
const trimSlash = (url: string) => (url.endsWith("/") ? url.slice(0, -1) : url);

export function pageEvidence(rows: readonly Row[], segments: readonly SavedSegment[], schemas: readonly { name: string }[]): ExportSheet {
  const headers = [
    "URL", "Status", "Content Type", "Title", "Description", "H1", "H2", "Canonical", "Indexability", "Robots",
    "X-Robots-Tag", "Words", "Depth", "Inlinks", "Outlinks", "Size", "Response Time", "Detected CDN",
    "Estimated Transfer gCO2e", "JavaScript Errors", "Crawl Limit Issues", "HTML Validation Issues", "AMP Issues",
    "Spelling & Grammar Issues", "Language Check Error", "Segments",
    ...schemas.map((s) => `Extraction: ${s.name}`),
  ];
  const data = rows.map((row) => {
    const a = audit(row);
    const extracted = (row.customExtractions ?? {}) as Row;
    return [
      str(row.url), num(row.status), str(row.contentType), str(row.title), str(row.description), str(row.h1),
      str(row.h2), str(row.canonical), str(row.indexability), str(row.robots), str(row.xRobotsTag),
      num(row.wordCount), num(row.depth), num(row.inlinks), num(row.internalLinks), num(row.sizeBytes),
      num(row.responseTimeMs), str(row.cdnProvider), num(row.carbonEstimateGrams).toFixed(6),
      bar(row.javascriptErrors), bar(a.crawlLimitIssues), bar(a.htmlIssues), bar(a.ampIssues), bar(a.grammarIssues),
      str(a.grammarError),
      segments.filter((s) => segmentMatches(row, s)).map((s) => s.name).join(" | "),
      ...schemas.map((s) => str(extracted[s.name])),
    ];
  });
  return { headers, rows: data };
}

export function issueEntries(row: Row): { cls: string; type: string }[] {
  return Object.entries(issueMap(row))
    .filter(([tab]) => tab !== "Issue Pages")
    .flatMap(([tab, labels]) => labels.map((type) => ({ cls: tab, type })));
}

export function findingsText(row: Row): string {
  const entries = issueEntries(row);
  if (entries.length > 0) return entries.map((e) => `${e.cls}: ${e.type}`).join(" | ");
  const a = audit(row);
  const status = num(row.status);
  return [
    status !== 200 ? `HTTP ${status}` : "",
    isHtml(row) && str(row.title) === "" ? "Missing title" : "",
    isHtml(row) && str(row.h1) === "" ? "Missing H1" : "",
    ...list(row.securityIssues), ...list(row.javascriptErrors), ...list(a.hreflangIssues),
    ...list(a.structuredDataIssues), ...list(a.accessibilityIssues), ...list(a.crawlLimitIssues),
    ...list(a.htmlIssues), ...list(a.ampIssues), ...list(a.grammarIssues), str(a.grammarError),
  ]
    .filter((item) => item !== "")
    .join(" | ");
}

function links(rows: readonly Row[], internal: boolean): ExportSheet {
  const statusByUrl = new Map<string, number>();
  if (internal) for (const row of rows) {
    const key = trimSlash(str(row.url));
    if (!statusByUrl.has(key)) statusByUrl.set(key, num(row.status));
  }
  const data = rows.flatMap((row) =>
    list(internal ? row.outgoingUrls : row.externalOutgoingUrls).map((target) => {
      const status = internal ? (statusByUrl.get(trimSlash(target)) ?? "Not crawled") : "External — not crawled";
      return [str(row.url), target, internal ? "Internal" : "External", status];
    }),
  );
  return { headers: ["Source URL", "Destination URL", "Link type", "Destination status"], rows: data };
}

export function exportSheet(kind: ExportKind, src: ExportSource): ExportSheet {
  const rows = src.all;
  switch (kind) {
    case "current":
      return pageEvidence(src.visible, src.segments, src.schemas);
    case "pages":
      return pageEvidence(rows, src.segments, src.schemas);
    case "issues":
      return {
        headers: ["URL", "Status", "Indexability", "Issue class", "Issue type", "Fix status"],
        rows: rows.flatMap((row) =>
          issueEntries(row).map((e) => [str(row.url), num(row.status), str(row.indexability), e.cls, e.type, "Detected"]),
        ),
      };
    case "redirects":
      return {
        headers: ["Source URL", "Status", "Destination URL", "Limit evidence"],
        rows: rows
          .filter((row) => num(row.status) >= 300 && num(row.status) < 400)
          .map((row) => [str(row.url), num(row.status), str(row.finalUrl), bar(audit(row).crawlLimitIssues)]),
      };
    case "internal-links":
      return links(rows, true);
    case "external-links":
      return links(rows, false);
    case "images":
      return {
        headers: ["Image URL", "Status", "Content type", "Bytes", "Inlinks"],
        rows: rows
          .filter((row) => str(row.contentType).startsWith("image/"))
          .map((row) => [str(row.url), num(row.status), str(row.contentType), num(row.sizeBytes), num(row.inlinks)]),
      };
    case "canonicals":
      return {
        headers: ["URL", "Status", "Indexability", "Canonical", "Classification"],
        rows: rows.filter(isHtml).map((row) => {
          const canonical = str(row.canonical);
          const classification =
            canonical === "" ? "Missing" : trimSlash(canonical) === trimSlash(str(row.url)) ? "Self-referencing" : "Canonicalized";
          return [str(row.url), num(row.status), str(row.indexability), canonical, classification];
        }),
      };
    case "validation":
      return {
        headers: ["URL", "HTML", "AMP", "Structured data", "Accessibility", "Language"],
        rows: rows
          .filter((row) => findingsText(row) !== "")
          .map((row) => {
            const a = audit(row);
            const language = [...list(a.grammarIssues), str(a.grammarError)].filter((x) => x !== "").join(" | ");
            return [str(row.url), bar(a.htmlIssues), bar(a.ampIssues), bar(a.structuredDataIssues), bar(a.accessibilityIssues), language];
          }),
      };
    case "extractions":
      return {
        headers: ["URL", ...src.schemas.map((s) => s.name)],
        rows: rows.map((row) => {
          const extracted = (row.customExtractions ?? {}) as Row;
          return [str(row.url), ...src.schemas.map((s) => str(extracted[s.name]))];
        }),
      };
  }
}

export interface PreparedExport {
  fileName: string;
  content: string;
}

// Everything but the writing: the file name before the project prefix and the file's content,
// or the message shown when the kind has nothing to export.
export function prepareCrawlExport(kind: ExportKind, format: ExportFormat, src: ExportSource): PreparedExport | { error: string } {
  const sheet = exportSheet(kind, src);
  if (sheet.rows.length === 0) return { error: `No evidence is available for the selected ${kind} export.` };
  const table = buildExportTable(`Site Crawl – ${kind}`, sheet.headers, sheet.rows, format);
  return { fileName: `velmora-seo-${exportFileStem(kind, src.tab)}.${table.extension}`, content: table.content };
}

// Builds and writes one export. Resolves with the message for the error line ("" on success or
// a cancelled dialog); a failed write rejects with the core's message.
export async function exportCrawl(projectId: string, kind: ExportKind, format: ExportFormat, src: ExportSource): Promise<string> {
  const prepared = prepareCrawlExport(kind, format, src);
  if ("error" in prepared) return prepared.error;
  await exportFile(projectId, prepared.fileName, prepared.content);
  return "";
}
