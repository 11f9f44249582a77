// The evidence report: one self-contained HTML document built from the newest crawl and the
// project's saved evidence. Every inserted text is escaped, so page titles, URLs and provider
// answers from the crawled site stay text in the document.
import type { JsonRecord } from "../../core/commands";
import { isCheckedPage } from "../../kit";

export interface VisibilityResult {
  engine: string;
  mentioned: boolean;
  sentiment: string;
  citations: string[];
  error: string;
}

export interface Experiment {
  url: string;
  releaseDate: string;
  clicks: [number, number];
  sessions: [number, number];
  conversions: [number, number];
}

export interface ReportMonitor {
  url: string;
  expectedStatus: number;
  latest: { status: number; responseMs: number; noindex: boolean; error: string } | null;
}

export interface ReportInputs {
  name: string;
  generatedAt: Date;
  rows: JsonRecord[];
  visibility: VisibilityResult[];
  experiments: Experiment[];
  monitors: ReportMonitor[];
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const record = (v: unknown): JsonRecord => (v && typeof v === "object" && !Array.isArray(v) ? (v as JsonRecord) : {});

export function escapeHtml(value: unknown): string {
  return String(value).replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));
}

// The page sections judge pages only; responses and indexability judge every row.
const isPage = (row: JsonRecord) => isCheckedPage(row);
const audit = (row: JsonRecord) => record(row.audit);

const EXCLUSION_PARAMETERS = ["categories", "agents", "pricing", "license", "q", "page", "limit", "sort", "view"];

export function isIntentionalExclusion(row: JsonRecord): boolean {
  if (text(row.indexability) === "Indexable") return false;
  let url: URL;
  try {
    url = new URL(text(row.url));
  } catch {
    return false;
  }
  return EXCLUSION_PARAMETERS.some((name) => url.searchParams.has(name));
}

export const REPORT_SECTIONS: readonly { heading: string; matches: (row: JsonRecord) => boolean }[] = [
  { heading: "Non-success responses", matches: (r) => num(r.status) < 200 || num(r.status) >= 300 },
  { heading: "Missing titles", matches: (r) => isPage(r) && !text(r.title) },
  { heading: "Missing H1", matches: (r) => isPage(r) && !text(r.h1) },
  { heading: "Missing canonicals", matches: (r) => isPage(r) && !text(r.canonical) },
  { heading: "Unexpected non-indexable URLs", matches: (r) => text(r.indexability) !== "Indexable" && !isIntentionalExclusion(r) },
  { heading: "Accessibility issues", matches: (r) => isPage(r) && texts(audit(r).accessibilityIssues).length > 0 },
  { heading: "Structured data issues", matches: (r) => isPage(r) && texts(audit(r).structuredDataIssues).length > 0 },
  { heading: "HTML validation issues", matches: (r) => isPage(r) && texts(audit(r).htmlIssues).length > 0 },
  { heading: "AMP validation issues", matches: (r) => isPage(r) && texts(audit(r).ampIssues).length > 0 },
  {
    heading: "Spelling and grammar findings",
    matches: (r) => isPage(r) && (texts(audit(r).grammarIssues).length > 0 || text(audit(r).grammarError) !== ""),
  },
];

// A row that is no page (a redirect, an error, a file) shows no page findings: the audit lists
// of an error page's body are findings about no page of the site.
function evidenceOf(row: JsonRecord): string {
  const a = isPage(row) ? audit(row) : {};
  const issues = [
    ...texts(a.accessibilityIssues),
    ...texts(a.structuredDataIssues),
    ...texts(a.htmlIssues),
    ...texts(a.ampIssues),
    ...texts(a.grammarIssues),
    text(a.grammarError),
  ].filter((i) => i !== "");
  if (issues.length > 0) return issues.join(" · ");
  return text(row.title) || text(row.canonical) || "—";
}

const STYLE = [
  "body{font:14px system-ui,sans-serif;color:#17221d;max-width:1180px;margin:40px auto;padding:0 24px}",
  "h1{font-size:34px}",
  "h2{margin-top:36px}",
  ".cards{display:grid;grid-template-columns:repeat(3,1fr);gap:14px}",
  ".card{border:1px solid #dce8e1;border-radius:10px;padding:18px}",
  ".card strong{display:block;font-size:28px}",
  "table{width:100%;border-collapse:collapse;table-layout:fixed}",
  "th,td{padding:9px;border-bottom:1px solid #e4ebe7;text-align:left;vertical-align:top;overflow-wrap:anywhere}",
  "th{background:#eef7f2}",
  ".note,.empty{color:#6a756f}",
].join("");

function cards(items: [string | number, string][]): string {
  return `<div class="cards">${items
    .map(([figure, label]) => `<div class="card"><strong>${escapeHtml(figure)}</strong>${escapeHtml(label)}</div>`)
    .join("")}</div>`;
}

const tableRow = (cells: unknown[]): string => `<tr>${cells.map((c) => `<td>${escapeHtml(c)}</td>`).join("")}</tr>`;

// A part of the document made of pieces that follow one another without a separator.
type Part = string | string[];

function tableOf(headings: string[], body: readonly string[]): string[] {
  const head = headings.map((h) => `<th>${escapeHtml(h)}</th>`).join("");
  return [`<table><thead><tr>${head}</tr></thead><tbody>`, ...body, "</tbody></table>"];
}

function table(headings: string[], rows: unknown[][]): string {
  return tableOf(headings, rows.map(tableRow)).join("");
}

const note = (t: string) => `<p class="note">${escapeHtml(t)}</p>`;
const empty = (t: string) => `<p class="empty">${escapeHtml(t)}</p>`;
const pair = ([before, after]: [number, number]) => `${before} → ${after}`;

// The members of a crawl row the report reads: a large crawl is read a page at a time with
// these alone.
export const REPORT_ROW_MEMBERS: readonly string[] = [
  "url",
  "status",
  "contentType",
  "title",
  "h1",
  "canonical",
  "indexability",
  "cdnProvider",
  "carbonEstimateGrams",
  "sizeBytes",
  "audit",
];

// What the report takes from the crawl's rows, gathered a page of rows at a time so that a crawl
// of any size is never held whole nor gone through in one task: counts and sums, and each
// section's table rows as the document's text.
export class ReportCrawlEvidence {
  rows = 0;
  private ok = 0;
  private readonly flagged = new Set<string>();
  // Each table's rows as the document's text, one string a page of rows: the document is then
  // put together from a few hundred pieces instead of one per listed row.
  private readonly sections = REPORT_SECTIONS.map(({ heading, matches }) => ({
    heading,
    matches,
    count: 0,
    cells: [] as string[],
    page: [] as string[],
  }));
  private readonly exclusions = { count: 0, cells: [] as string[] };
  private cdn = 0;
  private carbon = 0;
  private bytes = 0;

  add(rows: readonly JsonRecord[]): void {
    const exclusionRows: string[] = [];
    for (const r of rows) {
      this.rows += 1;
      const status = num(r.status);
      if (status >= 200 && status < 300) this.ok += 1;
      for (const section of this.sections) {
        if (!section.matches(r)) continue;
        this.flagged.add(text(r.url));
        section.page.push(tableRow([text(r.url), status, text(r.indexability), evidenceOf(r)]));
      }
      if (isIntentionalExclusion(r)) {
        exclusionRows.push(tableRow([text(r.url), status, text(r.indexability), "Intentional faceted noindex"]));
      }
      if (text(r.cdnProvider) !== "") this.cdn += 1;
      this.carbon += num(r.carbonEstimateGrams);
      this.bytes += num(r.sizeBytes);
    }
    for (const section of this.sections) {
      section.count += section.page.length;
      if (section.page.length > 0) section.cells.push(section.page.join(""));
      section.page = [];
    }
    this.exclusions.count += exclusionRows.length;
    if (exclusionRows.length > 0) this.exclusions.cells.push(exclusionRows.join(""));
  }

  // The document's crawl sections, in order.
  parts(): Part[] {
    const parts: Part[] = [cards([[this.rows, "resources crawled"], [this.ok, "successful responses"], [this.flagged.size, "URLs with issues"]])];
    for (const { heading, count, cells } of this.sections) {
      parts.push(`<h2>${escapeHtml(`${heading} (${count})`)}</h2>`);
      parts.push(count > 0 ? tableOf(["URL", "Status", "Indexability", "Evidence"], cells) : empty("No findings."));
    }
    parts.push(`<h2>${escapeHtml(`Intentional crawl exclusions (${this.exclusions.count})`)}</h2>`);
    parts.push(
      note(
        "Filtered and faceted URLs are intentionally marked noindex to avoid duplicate search results. They are excluded from the issue total; canonical directory pages remain indexable.",
      ),
    );
    parts.push(
      this.exclusions.count > 0
        ? tableOf(["URL", "Status", "Indexability", "Classification"], this.exclusions.cells)
        : empty("No intentional exclusions observed."),
    );
    parts.push(`<h2>Delivery evidence</h2>`);
    parts.push(
      note(
        "CDN names are inferred only from recognized response headers. Carbon figures are transfer-only estimates using 0.81 kWh/GB × 442 gCO2e/kWh, not measured whole-page footprints.",
      ),
    );
    parts.push(
      cards([
        [this.cdn, "responses with CDN evidence"],
        [this.carbon.toFixed(4), "estimated gCO2e in crawled document transfers"],
        [this.bytes.toLocaleString(), "document bytes analyzed"],
      ]),
    );
    return parts;
  }
}

export function buildReportDocument(inputs: ReportInputs): string {
  const crawl = new ReportCrawlEvidence();
  crawl.add(inputs.rows);
  return reportDocumentOf(crawl, inputs);
}

// The document from the crawl evidence gathered page by page and the project's other evidence.
export function reportDocumentOf(crawl: ReportCrawlEvidence, inputs: Omit<ReportInputs, "rows">): string {
  return reportDocumentPieces(crawl, inputs).join("");
}

// The same document as pieces in order, whose concatenation it is: a large crawl's document is
// megabytes, and a reader that escapes or sends it can take it a piece at a time.
export function reportDocumentPieces(crawl: ReportCrawlEvidence, inputs: Omit<ReportInputs, "rows">): string[] {
  const parts: Part[] = [];
  parts.push(`<h1>${escapeHtml(inputs.name)}</h1>`);
  parts.push(
    `<p>Generated ${escapeHtml(inputs.generatedAt.toLocaleString())} from locally stored, provider-returned and timestamped evidence.</p>`,
  );
  parts.push(...crawl.parts());

  parts.push(`<h2>Technical monitors</h2>`);
  parts.push(
    inputs.monitors.length > 0
      ? table(
          ["URL", "Expected", "Observed", "Latency", "Index directive"],
          inputs.monitors.map((m) => [
            m.url,
            m.expectedStatus,
            m.latest ? m.latest.error || m.latest.status : "Pending",
            m.latest ? `${m.latest.responseMs} ms` : "—",
            m.latest?.noindex ? "noindex" : "allowed / not observed",
          ]),
        )
      : empty("No technical monitors configured."),
  );

  const completed = inputs.visibility.filter((v) => !v.error);
  parts.push(`<h2>Observed AI visibility sample</h2>`);
  parts.push(
    note("These figures describe only saved prompt runs in the selected providers. They are not market-wide visibility estimates."),
  );
  parts.push(
    cards([
      [completed.length, "completed answer samples"],
      [completed.filter((v) => v.mentioned).length, "brand mentions"],
      [completed.filter((v) => v.citations.length > 0).length, "answers with citations"],
    ]),
  );
  parts.push(
    inputs.visibility.length > 0
      ? table(
          ["Provider", "Brand mentioned", "Sentiment", "Citations"],
          inputs.visibility
            .slice(0, 100)
            .map((v) => [v.engine, v.mentioned ? "Yes" : "No", v.sentiment || "—", v.error || v.citations.join(" · ") || "None observed"]),
        )
      : empty("No AI visibility observations saved."),
  );

  parts.push(`<h2>Content refresh experiments</h2>`);
  parts.push(
    note("Before/after observations do not establish causation. Seasonality, algorithm changes and other releases may affect performance."),
  );
  parts.push(
    inputs.experiments.length > 0
      ? table(
          ["URL", "Release", "GSC clicks before → after", "GA4 sessions before → after", "GA4 conversions before → after"],
          inputs.experiments.map((e) => [e.url, localDate(e.releaseDate), pair(e.clicks), pair(e.sessions), pair(e.conversions)]),
        )
      : empty("No measured refresh experiments."),
  );

  const pieces = [
    [
      "<!doctype html>",
      '<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">',
      `<title>${escapeHtml(inputs.name)}</title><style>${STYLE}</style></head>`,
      "<body>",
    ].join("\n"),
  ];
  parts.forEach((part, i) => {
    if (i > 0) pieces.push("\n");
    if (typeof part === "string") pieces.push(part);
    else pieces.push(...part);
  });
  pieces.push("</body></html>");
  return pieces;
}

function localDate(value: string): string {
  const t = new Date(value);
  return Number.isNaN(t.getTime()) ? value : t.toLocaleDateString();
}

// The service's answers, read defensively: a missing member counts as absent evidence.
export function visibilityOf(value: unknown): VisibilityResult[] {
  return (Array.isArray(value) ? value : []).map((v) => {
    const r = record(v);
    return { engine: text(r.engine), mentioned: r.mentioned === true, sentiment: text(r.sentiment), citations: texts(r.citations), error: text(r.error) };
  });
}

export function experimentsOf(value: unknown): Experiment[] {
  return (Array.isArray(value) ? value : []).map((v) => {
    const r = record(v);
    const b = record(r.baseline), l = record(r.latest), gb = record(r.ga4Baseline), gl = record(r.ga4Latest);
    return {
      url: text(r.url),
      releaseDate: text(r.releaseDate),
      clicks: [num(b.clicks), num(l.clicks)],
      sessions: [num(gb.sessions), num(gl.sessions)],
      conversions: [num(gb.conversions), num(gl.conversions)],
    };
  });
}

export function monitorsOf(value: unknown): ReportMonitor[] {
  return (Array.isArray(value) ? value : []).map((v) => {
    const r = record(v);
    const latest = r.latest && typeof r.latest === "object" ? record(r.latest) : null;
    return {
      url: text(r.url),
      expectedStatus: num(r.expectedStatus),
      latest: latest
        ? { status: num(latest.status), responseMs: num(latest.responseMs), noindex: latest.noindex === true, error: text(latest.error) }
        : null,
    };
  });
}
