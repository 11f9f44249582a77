// The backlog's exports: one group with its affected pages (a guide for whoever fixes it), the
// whole backlog as a table, and the self-contained HTML issue report. Every file goes through
// the export routine, which names it after the project and saves it.
import { escapeHtml, type ExportCell, type ExportFormat } from "../../export/exportTable";
import { exportTableInPieces, exportTextInPieces } from "../../export/exportFile";
import { fixExample, sourceOf, typeOrTitle, type IssueGroup } from "./issueEngine";

export function issueFileSlug(group: IssueGroup): string {
  const slug = typeOrTitle(group)
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "")
    .slice(0, 80);
  return slug || "seo-issue";
}

export interface Sheet {
  title: string;
  headers: string[];
  rows: ExportCell[][];
}

export function headingText(group: IssueGroup): string {
  return `${group.issueClass !== undefined ? `${group.issueClass}: ` : ""}${typeOrTitle(group)}`;
}

// A sheet's title and headers, and the row of each URL of a group.
interface SheetParts {
  title: string;
  headers: string[];
  row: (group: IssueGroup, url: string) => ExportCell[];
}

function issueGroupParts(group: IssueGroup): SheetParts {
  const heading = headingText(group);
  const example = fixExample(group);
  return {
    title: `${heading} – affected pages`,
    headers: ["Problem type", "Issue class", "Issue", "URL", "Impact", "Status", "Recommended fix", "Fix example"],
    row: (g, url) => [heading, sourceOf(g), typeOrTitle(g), url, g.impact, "Detected", g.detail, example],
  };
}

const BACKLOG_PARTS: SheetParts = {
  title: "AI Analysis",
  headers: ["Issue", "Source", "URL", "Impact", "Confidence", "Effort", "Priority", "Status", "Recommended fix"],
  row: (g, url) => [typeOrTitle(g), sourceOf(g), url, g.impact, g.confidence, g.effort, g.priority, g.status ?? "active", g.detail],
};

const sheetOf = (parts: SheetParts, groups: readonly IssueGroup[]): Sheet => ({
  title: parts.title,
  headers: parts.headers,
  rows: groups.flatMap((g) => g.urls.map((url) => parts.row(g, url))),
});

export function issueGroupSheet(group: IssueGroup): Sheet {
  return sheetOf(issueGroupParts(group), [group]);
}

export function backlogSheet(groups: readonly IssueGroup[]): Sheet {
  return sheetOf(BACKLOG_PARTS, groups);
}

// The URLs of a table export a run at a time: a group's list may be a good part of a large
// crawl, and its file is built and handed over in pieces rather than held as one text.
const URLS_A_RUN = 1000;

async function writeSheet(
  projectId: string,
  parts: SheetParts,
  groups: readonly IssueGroup[],
  format: ExportFormat,
  fileName: (extension: string) => string,
): Promise<string> {
  const saved = await exportTableInPieces(
    projectId,
    parts.title,
    parts.headers,
    format,
    fileName,
    async (take) => {
      for (const g of groups) {
        for (let at = 0; at < g.urls.length; at += URLS_A_RUN) {
          if (!(await take(g.urls.slice(at, at + URLS_A_RUN).map((url) => parts.row(g, url))))) return;
        }
      }
    },
    { writeEmpty: true },
  );
  return saved ?? "";
}

export function todayUtc(now: Date): string {
  return now.toISOString().slice(0, 10);
}

export interface ReportInput {
  groups: readonly IssueGroup[];
  rowCount: number;
  score: number;
  occurrences: number;
  fixed: number;
  generatedAt: Date;
  locale?: string;
}

const REPORT_STYLE = [
  "*{box-sizing:border-box}",
  "body{margin:0;background:#f4f7f5;color:#17231d;font:14px/1.55 Arial,sans-serif}",
  "main{width:min(1180px,calc(100% - 40px));margin:0 auto;padding:20px 0 40px}",
  ".card{background:#fff;border:1px solid #d7e2dc;border-radius:10px;padding:24px;margin:0 0 18px}",
  ".hero{background:#0c2118;color:#e8f5ee;border-color:#0c2118}",
  ".hero h1{font-size:30px;margin:0 0 4px}",
  ".stats{display:grid;grid-template-columns:repeat(4,1fr);gap:14px;margin-top:18px}",
  ".stats strong{display:block;font-size:26px;color:#64e8af}",
  "@media (max-width:700px){.stats{grid-template-columns:repeat(2,1fr)}}",
  "a{color:#087d52}",
  ".number{display:inline-flex;align-items:center;justify-content:center;width:30px;height:30px;border-radius:50%;background:#0c2118;color:#64e8af;font-weight:bold;margin-right:8px}",
  ".recommendation{border-left:4px solid #20b978;background:#f0faf5;padding:12px 16px;margin:14px 0}",
  "pre{background:#10231b;color:#d8eee3;padding:14px;border-radius:8px;white-space:pre-wrap;word-break:break-word}",
  ".urls{max-height:520px;overflow:auto}",
  ".back{text-align:right;margin:8px 0 0}",
  "@media print{body{background:#fff}main{width:100%}.urls{max-height:none;overflow:visible}.back{display:none}}",
].join("");

const WEB_ADDRESS = /^https?:\/\//i;

// Every text that comes from a crawl or a person is escaped (& < > " '): a title holding markup
// must read as that markup, never run.
export function issueReportHtml(input: ReportInput): string {
  return [...issueReportPieces(input)].join("");
}

// The report a part at a time: its head and index, then each group's section with its URL list
// in runs of URLS_A_RUN, then its end. Every group's URLs together are a good part of a large
// crawl, so the file is made and handed over in these pieces.
export function* issueReportPieces(input: ReportInput): Generator<string> {
  const e = (value: string | number) => escapeHtml(String(value));
  const n = (value: number) => e(new Intl.NumberFormat(input.locale).format(value));
  const generated = e(new Intl.DateTimeFormat(input.locale, { dateStyle: "medium", timeStyle: "short" }).format(input.generatedAt));
  const index = input.groups
    .map((g, i) => `<li><a href="#issue-${i + 1}">${e(typeOrTitle(g))}</a> ${n(g.count)} URLs · ${e(g.impact)}</li>`)
    .join("");
  yield `<!doctype html><html lang="en"><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=device-width, initial-scale=1">` +
    `<title>AI Analysis – complete SEO issue report</title><style>${REPORT_STYLE}</style></head><body><main>` +
    `<header class="card hero"><h1>AI Analysis</h1><p>Complete evidence-based SEO issue report</p>` +
    `<p>Generated ${generated} from ${n(input.rowCount)} crawled URLs.</p><div class="stats">` +
    `<div><strong>${n(input.score)}</strong>Technical score</div>` +
    `<div><strong>${n(input.groups.length)}</strong>Issue groups</div>` +
    `<div><strong>${n(input.occurrences)}</strong>Issue occurrences</div>` +
    `<div><strong>${n(input.fixed)}</strong>Fixed since baseline</div></div></header>` +
    `<nav class="card" id="contents"><h2>Issue index</h2><ol>${index}</ol></nav>`;
  for (const [i, g] of input.groups.entries()) {
    const fix = g.fixability !== undefined ? ` · ${e(g.fixability)}` : "";
    yield `<section class="card" id="issue-${i + 1}">` +
      `<h2><span class="number">${i + 1}</span>${e(headingText(g))}</h2>` +
      `<p>${n(g.count)} affected URLs · ${e(g.impact)} impact · ${e(g.confidence)} confidence · ${e(g.effort)} effort · priority ${n(g.priority)}${fix}</p>` +
      `<div class="recommendation"><strong>Recommended fix</strong><p>${e(g.detail)}</p>` +
      `<strong>Implementation example</strong><pre>${e(fixExample(g))}</pre></div>` +
      `<details open><summary>Affected URLs (${n(g.count)})</summary><ol class="urls">`;
    // Only web addresses become links: a finding's URL list is not checked by any crawl, and a
    // javascript: or data: target would run when clicked.
    for (let at = 0; at < g.urls.length; at += URLS_A_RUN) {
      yield g.urls
        .slice(at, at + URLS_A_RUN)
        .map((url) => (WEB_ADDRESS.test(url) ? `<li><a href="${e(url)}">${e(url)}</a></li>` : `<li>${e(url)}</li>`))
        .join("");
    }
    yield `</ol></details>` + `<p class="back"><a href="#contents">Back to contents</a></p>` + `</section>`;
  }
  yield `</main></body></html>`;
}

export async function exportIssueGroup(projectId: string, group: IssueGroup, format: ExportFormat): Promise<string> {
  return writeSheet(projectId, issueGroupParts(group), [group], format, (extension) => `${issueFileSlug(group)}-affected-pages.${extension}`);
}

export async function exportBacklog(projectId: string, format: ExportFormat, report: ReportInput): Promise<string> {
  const stem = `ai-analysis-complete-${todayUtc(report.generatedAt)}`;
  if (format === "html") return exportTextInPieces(projectId, `${stem}.html`, issueReportPieces(report));
  return writeSheet(projectId, BACKLOG_PARTS, report.groups, format, (extension) => `${stem}.${extension}`);
}
