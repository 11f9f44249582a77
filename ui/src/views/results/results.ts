// Pure logic of the crawl results browser: the tabs, the session handover, the per-tab detail
// column, the client-side filters over a loaded page, the tab strip and issue breakdown from the
// facets, the table state changes and the comparison with a baseline crawl.
import { segmentMatches, type Segment } from "../../kit/format";

export const CRAWL_TABS = [
  "Internal", "Issue Pages", "Response Codes", "Page Titles", "Meta Description", "H1", "H2", "Content",
  "Duplicates", "Canonicals", "Directives", "Hreflang", "Structured Data", "Security", "Delivery",
  "Accessibility", "HTML Validation", "AMP", "Spelling & Grammar", "JavaScript", "Limits", "Images",
  "Links", "Custom Extraction",
] as const;

export type CrawlTab = (typeof CRAWL_TABS)[number];
export type Row = Record<string, unknown>;

export function isCrawlTab(value: unknown): value is CrawlTab {
  return typeof value === "string" && (CRAWL_TABS as readonly string[]).includes(value);
}

export const REVIEW_KEYS = {
  tab: "crawl-review-tab",
  focus: "crawl-review-focus",
  title: "crawl-review-title",
  issue: "crawl-review-issue",
} as const;

export interface ReviewHandover {
  tab: CrawlTab;
  issue: string;
  focus: string;
  focusTitle: string;
}

interface SessionLike {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

// One-shot values another view leaves before switching here: read once, then removed, so a
// later visit starts plain. A storage that refuses access counts as empty.
export function takeReviewHandover(storage: SessionLike | null | undefined): ReviewHandover {
  const take = (key: string): string => {
    if (!storage) return "";
    try {
      const value = storage.getItem(key) ?? "";
      storage.removeItem(key);
      return value;
    } catch {
      return "";
    }
  };
  const tab = take(REVIEW_KEYS.tab);
  const focus = take(REVIEW_KEYS.focus);
  const focusTitle = take(REVIEW_KEYS.title);
  const issue = take(REVIEW_KEYS.issue);
  return { tab: isCrawlTab(tab) ? tab : "Internal", issue: issue || "all", focus, focusTitle };
}

export function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function str(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

export function list(value: unknown): string[] {
  return Array.isArray(value) ? value.map(str) : [];
}

function record(value: unknown): Row {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Row) : {};
}

export function audit(row: Row): Row {
  return record(row.audit);
}

export function issueMap(row: Row): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [tab, labels] of Object.entries(record(row.issues))) out[tab] = list(labels);
  return out;
}

export function isHtml(row: Row): boolean {
  return str(row.contentType).includes("text/html");
}

export function rowHasIssues(row: Row): boolean {
  if (Object.entries(issueMap(row)).some(([tab, labels]) => tab !== "Issue Pages" && labels.length > 0)) return true;
  if (num(row.status) !== 200) return true;
  if (isHtml(row) && (str(row.title) === "" || str(row.h1) === "")) return true;
  const a = audit(row);
  return [row.javascriptErrors, row.securityIssues, a.crawlLimitIssues, a.htmlIssues, a.ampIssues].some((v) => list(v).length > 0);
}

// The issue filter for the rows of the tab that carry one of its issues; "all" is every row.
export const ANY_ISSUE = "any-issue";

// Internal lists every URL and has no issue labels of its own: its issues are those of every
// tab, so its "URLs with issues" is the crawl's count.
export function rowHasTabIssue(row: Row, tab: string): boolean {
  const issues = issueMap(row);
  if (tab === "Internal") return Object.values(issues).some((labels) => labels.length > 0);
  return (issues[tab] ?? []).length > 0;
}

// These tabs show the title in the detail column, so the column says so.
export function detailLabel(tab: string): string {
  return tab === "Internal" || tab === "Issue Pages" || tab === "Page Titles" ? "Title" : tab;
}

export interface ListedCrawl {
  urlCount: number;
  partial?: boolean;
}

// A crawl whose job was stopped holds only what was fetched until then.
export function crawlLabel(crawl: ListedCrawl): string {
  return `${crawl.urlCount} URLs${crawl.partial === true ? " (partial)" : ""}`;
}

const joined = (value: unknown) => list(value).join(" · ");

// The fourth column of the table for the active tab.
export function tabDetail(row: Row, tab: string): string {
  const a = audit(row);
  switch (tab) {
    case "Response Codes":
      return `${num(row.status)} · ${str(row.contentType)} · ${num(row.responseTimeMs)}ms`;
    case "Meta Description":
      return str(row.description);
    case "H1":
      return str(row.h1);
    case "H2":
      return str(row.h2);
    case "Content":
      return `${num(row.wordCount)} words · hash ${str(row.contentHash) || "—"}`;
    case "Duplicates": {
      const labels = issueMap(row).Duplicates ?? [];
      return `${labels.length > 0 ? labels.join(" · ") : "Exact duplicate"} · hash ${str(row.contentHash)}`;
    }
    case "Canonicals":
      return str(row.canonical);
    case "Directives": {
      const parts = [str(row.robots), str(row.xRobotsTag)].filter((p) => p !== "");
      return parts.length > 0 ? parts.join(" · ") : str(row.indexability);
    }
    case "Hreflang":
      return list(a.hreflangIssues).length > 0 ? joined(a.hreflangIssues) : `${num(row.hreflangCount)} valid alternates`;
    case "Structured Data":
      return list(a.structuredDataIssues).length > 0 ? joined(a.structuredDataIssues) : `${num(row.structuredDataCount)} items`;
    case "Security":
      return joined(row.securityIssues);
    case "Delivery":
      return `${str(row.cdnProvider) || "No CDN evidence in response headers"} · ${num(row.sizeBytes)} bytes · ${num(row.carbonEstimateGrams).toFixed(4)} gCO2e estimated transfer`;
    case "Accessibility":
      return joined(a.accessibilityIssues);
    case "HTML Validation":
      return joined(a.htmlIssues);
    case "AMP":
      return joined(a.ampIssues);
    case "Spelling & Grammar":
      return str(a.grammarError) !== "" ? str(a.grammarError) : joined(a.grammarIssues);
    case "JavaScript":
      return joined(row.javascriptErrors);
    case "Limits":
      return joined(a.crawlLimitIssues);
    case "Custom Extraction":
      return Object.entries(record(row.customExtractions))
        .map(([name, value]) => `${name}: ${str(value) || "—"}`)
        .join(" · ");
    case "Images":
      return `${str(row.contentType)} · ${num(row.sizeBytes)} bytes`;
    case "Links":
      return `${num(row.inlinks)} in · ${num(row.internalLinks)} internal out · ${num(row.externalLinks)} external out`;
    default:
      return str(row.title);
  }
}

export interface SavedSegment extends Segment {
  id: number;
  projectId: string;
  name: string;
  position: number;
}

export function toSavedSegment(value: Row): SavedSegment {
  return {
    id: num(value.id),
    projectId: str(value.projectId),
    name: str(value.name),
    field: str(value.field),
    operator: str(value.operator),
    value: str(value.value),
    position: num(value.position),
  };
}

export function segmentDescription(segment: Segment): string {
  return `${segment.field} · ${segment.operator} · ${segment.value}`;
}

function focusKeeps(row: Row, focus: string): boolean {
  switch (focus) {
    case "non-success":
      return num(row.status) < 200 || num(row.status) >= 300;
    case "missing-canonical":
      return isHtml(row) && str(row.canonical) === "";
    case "missing-structured-data":
      return isHtml(row) && num(row.structuredDataCount) === 0;
    case "thin-content":
      return isHtml(row) && num(row.wordCount) < 200;
    case "deep-pages":
      return isHtml(row) && num(row.depth) > 3;
    default:
      return true;
  }
}

export function segmentKeeps(row: Row, segment: string, saved: readonly SavedSegment[]): boolean {
  switch (segment) {
    case "all":
      return true;
    case "html":
      return isHtml(row);
    case "indexable":
      return str(row.indexability) === "Indexable";
    case "nonindexable":
      return str(row.indexability) !== "Indexable";
    case "issues":
      return rowHasIssues(row);
    default: {
      if (!segment.startsWith("custom-")) return true;
      const found = saved.find((s) => `custom-${s.id}` === segment);
      return found ? segmentMatches(row, found) : true;
    }
  }
}

export interface VisibleFilter {
  crawling: boolean;
  tab: string;
  issueFilter: string;
  focus: string;
  segment: string;
  segments: readonly SavedSegment[];
}

// The core filters a stored page by tab, issue and built-in segment; these filters act on the
// loaded page only, so a filtered page may hold fewer rows than its size.
function issueKeeps(row: Row, tab: string, issueFilter: string): boolean {
  if (issueFilter === "all") return true;
  if (issueFilter === ANY_ISSUE) return rowHasTabIssue(row, tab);
  return (issueMap(row)[tab] ?? []).includes(issueFilter);
}

export function visibleRows(rows: readonly Row[], f: VisibleFilter): Row[] {
  return rows.filter(
    (row) =>
      (!f.crawling || issueKeeps(row, f.tab, f.issueFilter)) &&
      focusKeeps(row, f.focus) &&
      segmentKeeps(row, f.segment, f.segments),
  );
}

export interface TabButton {
  tab: CrawlTab;
  count: number;
  issues: number;
}

// The rows of the tab that carry one of its issues, as the facets count them; on Internal, the
// crawl's rows with any issue (the counter above the browser).
function tabIssueCount(facets: Row | null | undefined, tab: string): number {
  return tab === "Internal" ? num(facets?.issueCount) : num(record(facets?.tabIssueCounts)[tab]);
}

export function tabStrip(facets: Row | null | undefined): TabButton[] {
  const counts = record(facets?.tabCounts);
  return CRAWL_TABS.map((tab) => ({ tab, count: num(counts[tab]), issues: tabIssueCount(facets, tab) }));
}

export interface IssueBreakdown {
  affected: number;
  types: { label: string; count: number }[];
  // The types that filter the tab by their label. Internal counts the crawl's issue types (those
  // of Issue Pages) but has no labels of its own to filter by.
  filters: { label: string; count: number }[];
}

export function issueBreakdown(facets: Row | null | undefined, tab: string): IssueBreakdown {
  const summaries = record(facets?.issueSummaries)[tab === "Internal" ? "Issue Pages" : tab];
  const types = Array.isArray(summaries)
    ? summaries.map((s) => ({ label: str(record(s).label), count: num(record(s).count) }))
    : [];
  return { affected: tabIssueCount(facets, tab), types, filters: tab === "Internal" ? [] : types };
}

export interface TableState {
  tab: CrawlTab;
  issueFilter: string;
  focus: string;
  focusTitle: string;
  segment: string;
  query: string;
  sort: string;
  direction: "asc" | "desc";
  page: number;
  pageSize: number;
}

export type TableEvent =
  | { kind: "tab"; tab: CrawlTab }
  | { kind: "issue"; issue: string }
  | { kind: "query"; query: string }
  | { kind: "sort"; sort: string; direction: "asc" | "desc"; crawling: boolean }
  | { kind: "segment"; segment: string }
  | { kind: "segment-deleted"; id: number }
  | { kind: "page"; page: number; pageSize: number }
  | { kind: "clear-focus" };

export function initialTableState(handover: ReviewHandover): TableState {
  return {
    tab: handover.tab,
    issueFilter: handover.issue,
    focus: handover.focus,
    focusTitle: handover.focusTitle,
    segment: "all",
    query: "",
    sort: "",
    direction: "asc",
    page: 1,
    pageSize: 10,
  };
}

export function nextTableState(state: TableState, event: TableEvent): TableState {
  switch (event.kind) {
    case "tab":
      // A new tab keeps the segment and the query; the issue filter and the focus belong to the old one.
      return { ...state, tab: event.tab, issueFilter: "all", focus: "", focusTitle: "", page: 1 };
    case "issue":
      return { ...state, issueFilter: event.issue, page: 1 };
    case "query":
      return { ...state, query: event.query, page: 1 };
    case "sort":
      return { ...state, sort: event.sort, direction: event.direction, page: event.crawling ? state.page : 1 };
    case "segment":
      return { ...state, segment: event.segment, page: 1 };
    case "segment-deleted":
      return state.segment === `custom-${event.id}` ? { ...state, segment: "all", page: 1 } : state;
    case "page":
      return { ...state, page: event.page, pageSize: event.pageSize };
    case "clear-focus":
      return { ...state, focus: "", focusTitle: "" };
  }
}

// The largest page the core answers.
export const MAX_PAGE_SIZE = 500;

export function pageRequest(crawlId: number, s: TableState) {
  return {
    crawlId,
    tab: s.tab,
    issueFilter: s.issueFilter,
    query: s.query,
    sort: s.sort,
    direction: s.direction,
    segment: s.segment,
    offset: (s.page - 1) * s.pageSize,
    limit: s.pageSize,
  };
}

export interface Comparison {
  added: number;
  removed: number;
  changed: number;
}

export function compareCrawls(current: readonly Row[], baseline: readonly Row[]): Comparison {
  const before = new Map(baseline.map((row) => [str(row.url), row]));
  const now = new Set(current.map((row) => str(row.url)));
  let added = 0;
  let changed = 0;
  for (const row of current) {
    const old = before.get(str(row.url));
    if (!old) added += 1;
    else if ((["status", "contentHash", "title", "canonical"] as const).some((k) => str(row[k]) !== str(old[k]))) changed += 1;
  }
  let removed = 0;
  for (const url of before.keys()) if (!now.has(url)) removed += 1;
  return { added, removed, changed };
}

// `hasCrawl`: a stored crawl is shown, so an empty table means nothing matched the search, the
// issue chip or the segment, not that the project has no crawl.
export function emptyText(crawling: boolean, total: number, tab: string, projectId: string, hasCrawl = false): string {
  if (crawling) return "Crawling…";
  if (total !== 0) return `No results in ${tab}.`;
  if (hasCrawl) return `No results in ${tab} match the search and filters.`;
  return projectId !== "" ? "No saved crawl for this project." : "Select a project on Overview first.";
}
