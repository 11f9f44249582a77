// The crawl's table exports: each kind builds its header row and data rows from the crawl on
// screen; the export routine turns them into a file and writes it.
import { segmentMatches } from "../../kit/format";
import { buildExportTable, type ExportFormat } from "../../export/exportTable";
import { exportFile, exportTableInPieces } from "../../export/exportFile";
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

// What a kind's rows need besides the crawl's rows themselves.
export interface SheetContext {
  segments: readonly SavedSegment[];
  schemas: readonly { name: string }[];
  // The first status of each crawled URL without its trailing slash ("internal-links" only).
  statusByUrl?: ReadonlyMap<string, number>;
}

// A kind's header row, and its data rows for any run of crawl rows: a kind's rows depend on one
// crawl row each (internal links on the crawl's statuses too, given in the context), so a crawl
// can be turned into its sheet a page at a time.
export interface SheetParts {
  headers: string[];
  rows: (rows: readonly Row[]) => unknown[][];
}

function pageEvidenceParts(segments: readonly SavedSegment[], schemas: readonly { name: string }[]): SheetParts {
  const headers = [
    "URL", "Status", "Content Type", "Title", "Description", "H1", "H2", "Canonical", "Indexability", "Robots",
    "X-Robots-Tag", "Words", "Depth", "Inlinks", "Outlinks", "Size", "Response Time", "Detected CDN",
    "Estimated Transfer gCO2e", "JavaScript Errors", "Crawl Limit Issues", "HTML Validation Issues", "AMP Issues",
    "Spelling & Grammar Issues", "Language Check Error", "Segments",
    ...schemas.map((s) => `Extraction: ${s.name}`),
  ];
  const rows = (page: readonly Row[]) =>
    page.map((row) => {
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
  return { headers, rows };
}

export function pageEvidence(rows: readonly Row[], segments: readonly SavedSegment[], schemas: readonly { name: string }[]): ExportSheet {
  const parts = pageEvidenceParts(segments, schemas);
  return { headers: parts.headers, rows: parts.rows(rows) };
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

// Adds the statuses of `rows` to `statuses`; a URL crawled twice keeps its first status.
export function addUrlStatuses(statuses: Map<string, number>, rows: readonly Row[]): Map<string, number> {
  for (const row of rows) {
    const key = trimSlash(str(row.url));
    if (!statuses.has(key)) statuses.set(key, num(row.status));
  }
  return statuses;
}

function linkParts(internal: boolean, statusByUrl: ReadonlyMap<string, number> = new Map()): SheetParts {
  return {
    headers: ["Source URL", "Destination URL", "Link type", "Destination status"],
    rows: (page) =>
      page.flatMap((row) =>
        list(internal ? row.outgoingUrls : row.externalOutgoingUrls).map((target) => {
          const status = internal ? (statusByUrl.get(trimSlash(target)) ?? "Not crawled") : "External — not crawled";
          return [str(row.url), target, internal ? "Internal" : "External", status];
        }),
      ),
  };
}

export function sheetParts(kind: ExportKind, ctx: SheetContext): SheetParts {
  switch (kind) {
    case "current":
    case "pages":
      return pageEvidenceParts(ctx.segments, ctx.schemas);
    case "issues":
      return {
        headers: ["URL", "Status", "Indexability", "Issue class", "Issue type", "Fix status"],
        rows: (page) =>
          page.flatMap((row) =>
            issueEntries(row).map((e) => [str(row.url), num(row.status), str(row.indexability), e.cls, e.type, "Detected"]),
          ),
      };
    case "redirects":
      return {
        headers: ["Source URL", "Status", "Destination URL", "Limit evidence"],
        rows: (page) =>
          page
            .filter((row) => num(row.status) >= 300 && num(row.status) < 400)
            .map((row) => [str(row.url), num(row.status), str(row.finalUrl), bar(audit(row).crawlLimitIssues)]),
      };
    case "internal-links":
      return linkParts(true, ctx.statusByUrl);
    case "external-links":
      return linkParts(false);
    case "images":
      return {
        headers: ["Image URL", "Status", "Content type", "Bytes", "Inlinks"],
        rows: (page) =>
          page
            .filter((row) => str(row.contentType).startsWith("image/"))
            .map((row) => [str(row.url), num(row.status), str(row.contentType), num(row.sizeBytes), num(row.inlinks)]),
      };
    case "canonicals":
      return {
        headers: ["URL", "Status", "Indexability", "Canonical", "Classification"],
        rows: (page) =>
          page.filter(isHtml).map((row) => {
            const canonical = str(row.canonical);
            const classification =
              canonical === "" ? "Missing" : trimSlash(canonical) === trimSlash(str(row.url)) ? "Self-referencing" : "Canonicalized";
            return [str(row.url), num(row.status), str(row.indexability), canonical, classification];
          }),
      };
    case "validation":
      return {
        headers: ["URL", "HTML", "AMP", "Structured data", "Accessibility", "Language"],
        rows: (page) =>
          page
            .filter((row) => findingsText(row) !== "")
            .map((row) => {
              const a = audit(row);
              const language = [...list(a.grammarIssues), str(a.grammarError)].filter((x) => x !== "").join(" | ");
              return [str(row.url), bar(a.htmlIssues), bar(a.ampIssues), bar(a.structuredDataIssues), bar(a.accessibilityIssues), language];
            }),
      };
    case "extractions":
      return {
        headers: ["URL", ...ctx.schemas.map((s) => s.name)],
        rows: (page) =>
          page.map((row) => {
            const extracted = (row.customExtractions ?? {}) as Row;
            return [str(row.url), ...ctx.schemas.map((s) => str(extracted[s.name]))];
          }),
      };
  }
}

export function exportSheet(kind: ExportKind, src: ExportSource): ExportSheet {
  const statusByUrl = kind === "internal-links" ? addUrlStatuses(new Map(), src.all) : undefined;
  const parts = sheetParts(kind, { segments: src.segments, schemas: src.schemas, statusByUrl });
  return { headers: parts.headers, rows: parts.rows(kind === "current" ? src.visible : src.all) };
}

export interface PreparedExport {
  fileName: string;
  content: string;
}

const noEvidence = (kind: ExportKind) => `No evidence is available for the selected ${kind} export.`;
const exportTitle = (kind: ExportKind) => `Site Crawl – ${kind}`;
const exportName = (kind: ExportKind, tab: string, extension: string) => `velmora-seo-${exportFileStem(kind, tab)}.${extension}`;

// Everything but the writing: the file name before the project prefix and the file's content,
// or the message shown when the kind has nothing to export.
export function prepareCrawlExport(kind: ExportKind, format: ExportFormat, src: ExportSource): PreparedExport | { error: string } {
  const sheet = exportSheet(kind, src);
  if (sheet.rows.length === 0) return { error: noEvidence(kind) };
  const table = buildExportTable(exportTitle(kind), sheet.headers, sheet.rows, format);
  return { fileName: exportName(kind, src.tab, table.extension), content: table.content };
}

// Builds and writes one export. Resolves with the message for the error line ("" on success or
// a cancelled dialog); a failed write rejects with the core's message.
export async function exportCrawl(projectId: string, kind: ExportKind, format: ExportFormat, src: ExportSource): Promise<string> {
  const prepared = prepareCrawlExport(kind, format, src);
  if ("error" in prepared) return prepared.error;
  await exportFile(projectId, prepared.fileName, prepared.content);
  return "";
}

// The rows an export reads, a page at a time: each page is handed to `take` (with the number of
// rows the source holds) and the next is read once `take` has resolved; `take` answering false
// stops the reading.
export type RowPages = (take: (rows: readonly Row[], total: number) => Promise<boolean>) => Promise<void>;

export interface PagedExportSource {
  tab: string;
  // The rows of the kind: the current table's for "current", else the crawl's.
  pages: RowPages;
  // The crawl's rows again, for the statuses of "internal-links" (read before its pages).
  crawlPages: RowPages;
  segments: readonly SavedSegment[];
  schemas: readonly { name: string }[];
}

// The rows read so far and how many the source holds.
export type ExportProgress = (read: number, total: number) => void;

export interface PiecesOptions {
  onProgress?: ExportProgress;
  onePieceUpTo?: number;
}

// The same file as exportCrawl writes for the same rows, built a page at a time (exportTableInPieces),
// so that no more than a page of the crawl is held; a kind with no rows gives the same message as
// exportCrawl and no file. Resolves as exportCrawl does.
export async function exportCrawlInPieces(
  projectId: string,
  kind: ExportKind,
  format: ExportFormat,
  src: PagedExportSource,
  { onProgress = () => undefined, onePieceUpTo }: PiecesOptions = {},
): Promise<string> {
  let statusByUrl: Map<string, number> | undefined;
  if (kind === "internal-links") {
    const statuses = new Map<string, number>();
    await src.crawlPages(async (rows) => {
      addUrlStatuses(statuses, rows);
      return true;
    });
    statusByUrl = statuses;
  }
  const parts = sheetParts(kind, { segments: src.segments, schemas: src.schemas, statusByUrl });
  let read = 0;
  const saved = await exportTableInPieces(
    projectId,
    exportTitle(kind),
    parts.headers,
    format,
    (extension) => exportName(kind, src.tab, extension),
    (take) =>
      src.pages(async (rows, total) => {
        read += rows.length;
        if (!(await take(parts.rows(rows)))) return false;
        onProgress(read, total);
        return true;
      }),
    { onePieceUpTo },
  );
  return saved === null ? noEvidence(kind) : "";
}

// The line beside the export menu while a file is written.
export function exportProgressText(read: number, total: number): string {
  if (total === 0) return "Exporting…";
  return `Exporting… ${read.toLocaleString("en-US")} of ${total.toLocaleString("en-US")} rows read`;
}
