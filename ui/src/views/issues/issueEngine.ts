// The issue backlog of a crawl: the groups (stored with the crawl, derived from the rows' issue
// labels, or from a few built-in checks for rows nobody classified), their figures and filters,
// and the short texts shown for a group. Pure functions; the view loads and the exports write.
import { isCheckedPage, issueSeverityClass } from "../../kit";

export interface IssueGroup {
  id: string;
  title: string;
  detail: string;
  impact: string;
  confidence: string;
  effort: string;
  count: number;
  urls: string[];
  priority: number;
  lifecycle: string;
  issueClass?: string;
  issueType?: string;
  fixability?: string;
  status?: string;
}

// The members of a crawl row the backlog reads.
export interface IssueRow {
  url: string;
  status: number;
  contentType: string;
  title: string;
  description: string;
  h1: string;
  canonical: string;
  wordCount: number;
  depth: number;
  issues: Record<string, string[]>;
}

// What a row contributes to the backlog, kept instead of the row so that a large crawl is not
// held in the page: its "<tab>::<label>" keys (without "Issue Pages") and the built-in checks
// that affect it, one bit each in BUILTIN_CHECKS' order (one number, not a list per row).
// `classified` says whether its issues map names any tab but "Issue Pages".
export interface MarkedRow {
  url: string;
  classified: boolean;
  keys: readonly string[];
  checks: number;
}

const ISSUE_PAGES = "Issue Pages";
export const SEO_CLASS = "SEO";
export const AI_PREFIX = "AI · ";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function number(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function readIssueRow(value: unknown): IssueRow {
  const row = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const issues: Record<string, string[]> = {};
  const raw = row.issues;
  if (raw !== null && typeof raw === "object" && !Array.isArray(raw)) {
    for (const [tab, labels] of Object.entries(raw as Record<string, unknown>)) {
      issues[tab] = Array.isArray(labels) ? labels.filter((l): l is string => typeof l === "string") : [];
    }
  }
  return {
    url: text(row.url),
    status: number(row.status),
    contentType: text(row.contentType),
    title: text(row.title),
    description: text(row.description),
    h1: text(row.h1),
    canonical: text(row.canonical),
    wordCount: number(row.wordCount),
    depth: number(row.depth),
    issues,
  };
}

// A stored group as the core lists it; an empty class, type or fixability counts as absent.
export function readIssueGroup(value: unknown): IssueGroup {
  const g = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const urls = Array.isArray(g.urls) ? g.urls.filter((u): u is string => typeof u === "string") : [];
  const group: IssueGroup = {
    id: text(g.id),
    title: text(g.title),
    detail: text(g.detail),
    impact: text(g.impact),
    confidence: text(g.confidence),
    effort: text(g.effort),
    count: typeof g.count === "number" ? g.count : urls.length,
    urls,
    priority: number(g.priority),
    lifecycle: text(g.lifecycle),
  };
  const issueClass = optionalText(g.issueClass);
  const issueType = optionalText(g.issueType);
  const fixability = optionalText(g.fixability);
  const status = optionalText(g.status);
  if (issueClass !== undefined) group.issueClass = issueClass;
  if (issueType !== undefined) group.issueType = issueType;
  if (fixability !== undefined) group.fixability = fixability;
  if (status !== undefined) group.status = status;
  return group;
}

// ---- Built-in checks ----------------------------------------------------------------------

export interface BuiltinCheck {
  id: string;
  title: string;
  detail: string;
  impact: string;
  confidence: string;
  effort: string;
  affects: (row: IssueRow) => boolean;
}

// The page checks judge pages only (a 2xx answer of HTML); a redirect or an error answer is
// not a page missing a heading.
const isHtml = (row: IssueRow) => isCheckedPage(row);
const chars = (value: string) => Array.from(value).length;

export const BUILTIN_CHECKS: readonly BuiltinCheck[] = [
  {
    id: "responses",
    title: "Fix non-success response codes",
    detail: "Repair broken responses and replace internal links to redirected URLs.",
    impact: "High",
    confidence: "High",
    effort: "Medium",
    affects: (r) => r.status < 200 || r.status >= 300,
  },
  {
    id: "h1",
    title: "Add missing H1 headings",
    detail: "Add one clear primary heading aligned with page intent.",
    impact: "High",
    confidence: "High",
    effort: "Low",
    affects: (r) => isHtml(r) && r.h1 === "",
  },
  {
    id: "titles",
    title: "Improve page titles",
    detail: "Create unique, descriptive titles with an accurate search promise.",
    impact: "High",
    confidence: "High",
    effort: "Low",
    affects: (r) => isHtml(r) && (r.title === "" || chars(r.title) < 30 || chars(r.title) > 60),
  },
  {
    id: "descriptions",
    title: "Improve search snippets",
    detail: "Write page-specific descriptions for weak or missing snippets.",
    impact: "Medium",
    confidence: "Medium",
    effort: "Low",
    affects: (r) => isHtml(r) && (r.description === "" || chars(r.description) < 70 || chars(r.description) > 160),
  },
  {
    id: "canonicals",
    title: "Resolve canonical gaps",
    detail: "Add a consistent preferred canonical to eligible HTML pages.",
    impact: "High",
    confidence: "High",
    effort: "Medium",
    affects: (r) => isHtml(r) && r.canonical === "",
  },
  {
    id: "thin",
    title: "Review thin pages",
    detail: "Consolidate, improve or remove pages that do not satisfy a distinct intent.",
    impact: "Medium",
    confidence: "Medium",
    effort: "High",
    affects: (r) => isHtml(r) && r.wordCount < 200,
  },
  {
    id: "depth",
    title: "Reduce crawl depth",
    detail: "Add contextual links to important pages deeper than three clicks.",
    impact: "Medium",
    confidence: "Medium",
    effort: "Medium",
    affects: (r) => r.depth > 3,
  },
];

// `shared`, when given, hands out one string per distinct key, so that a crawl's marks hold each
// key once instead of once per row.
const NO_KEYS: readonly string[] = Object.freeze([]);

export const checkBit = (index: number) => 1 << index;

export function checkIdsOf(mask: number): string[] {
  return BUILTIN_CHECKS.filter((_, i) => (mask & checkBit(i)) !== 0).map((check) => check.id);
}

export function markRow(row: IssueRow, shared?: Map<string, string>): MarkedRow {
  const keys: string[] = [];
  let classified = false;
  for (const [tab, labels] of Object.entries(row.issues)) {
    if (tab === ISSUE_PAGES) continue;
    classified = true;
    for (const label of labels) {
      const key = `${tab}::${label}`;
      if (!shared) {
        keys.push(key);
        continue;
      }
      const known = shared.get(key);
      if (known === undefined) shared.set(key, key);
      keys.push(known ?? key);
    }
  }
  let checks = 0;
  BUILTIN_CHECKS.forEach((check, i) => {
    if (check.affects(row)) checks |= checkBit(i);
  });
  return { url: row.url, classified, keys: keys.length > 0 ? keys : NO_KEYS, checks };
}

// ---- Advice and priority ------------------------------------------------------------------

const CLASS_DETAIL: Record<string, string> = {
  "Response Codes":
    "Restore the URL, redirect it to the closest relevant page, and update every internal link pointing to the failing address.",
  "Page Titles":
    "Create a unique title that accurately describes the page intent, keeps the primary topic prominent, and avoids boilerplate duplication.",
  "Meta Description":
    "Write a page-specific search snippet that summarizes the answer and gives the user a concrete reason to click.",
  H1: "Add one visible primary heading aligned with the page title and the dominant search intent.",
  H2: "Add descriptive section headings that expose the page structure and important subtopics.",
  Content: "Add verifiable, page-specific value or consolidate the URL when it does not satisfy a distinct intent.",
  Canonicals: "Set a single absolute canonical to the preferred indexable URL and keep internal links consistent with it.",
  Directives:
    "Verify that robots directives match the intended indexation state and remove conflicting meta or HTTP directives.",
  Hreflang:
    "Repair language-region references, add a self-reference and x-default where appropriate, and ensure reciprocal URLs return 200.",
  "Structured Data":
    "Add or repair JSON-LD using properties supported for the page type, then validate it against Google requirements.",
  Security: "Correct the reported transport or browser security weakness at the server/template level.",
  Delivery: "Reduce response latency or payload size using caching, compression, optimized assets and backend profiling.",
  Accessibility: "Fix the reported accessibility rule in the shared component first, then verify representative pages.",
  "HTML Validation": "Correct invalid markup in the responsible template or component and re-run validation.",
  AMP: "Repair the reported AMP constraint or remove AMP references when the variant is no longer maintained.",
  "Spelling & Grammar": "Review the detected language finding in context and correct the source content when confirmed.",
  JavaScript: "Resolve the runtime error in the responsible bundle or component and test the rendered crawl again.",
  Limits: "Adjust crawl configuration or reduce the page-level crawl trap identified by the limit warning.",
  Images: "Add meaningful alternative text for informative images; keep decorative images explicitly empty.",
  Links:
    "Add relevant contextual internal links from crawlable pages and make important URLs reachable through the site hierarchy.",
};

const HIGH_IMPACT = new Set(["Response Codes", "Canonicals", "Directives", "Security"]);
const MEDIUM_IMPACT = new Set(["Page Titles", "H1", "Content", "Structured Data", "Links"]);
const MANUAL = new Set(["Response Codes", "Security", "Delivery", "JavaScript", "Accessibility"]);
const TEMPLATE = new Set(["Page Titles", "Meta Description", "H1", "H2", "Canonicals", "Structured Data"]);

export interface IssueAdvice {
  detail: string;
  impact: string;
  effort: string;
  fixability: string;
}

export function issueGroupAdvice(issueClass: string, issueType: string): IssueAdvice {
  const detail = CLASS_DETAIL[issueClass] ?? `Review ${issueType.toLowerCase()} evidence and correct the source template or page.`;
  const impact = HIGH_IMPACT.has(issueClass) ? "High" : MEDIUM_IMPACT.has(issueClass) ? "Medium" : "Low";
  if (MANUAL.has(issueClass)) return { detail, impact, effort: "High", fixability: "Manual" };
  if (TEMPLATE.has(issueClass)) return { detail, impact, effort: "Low", fixability: "Automatable" };
  return { detail, impact, effort: "Medium", fixability: "Assisted" };
}

export const impactWeight = (impact: string) => (impact === "High" ? 3 : impact === "Medium" ? 2 : 1);
export const effortWeight = (effort: string) => (effort === "Low" ? 1 : effort === "Medium" ? 2 : 3);
const confidenceWeight = (confidence: string) => (confidence === "High" ? 1 : 0.7);

export function derivedPriority(impact: string, effort: string): number {
  return Math.round((impactWeight(impact) / effortWeight(effort)) * 100);
}

export function checkPriority(impact: string, confidence: string, effort: string): number {
  return Math.round(((impactWeight(impact) * confidenceWeight(confidence)) / effortWeight(effort)) * 100);
}

// ---- Groups ---------------------------------------------------------------------------------

function splitKey(key: string): [string, string] {
  const at = key.indexOf("::");
  return [key.slice(0, at), key.slice(at + 2)];
}

function byPriorityThenCount(a: IssueGroup, b: IssueGroup): number {
  return b.priority - a.priority || b.count - a.count;
}

export function derivedGroups(rows: readonly MarkedRow[], baseline: readonly MarkedRow[]): IssueGroup[] {
  const baselineKeys = new Set<string>();
  for (const row of baseline) for (const key of row.keys) baselineKeys.add(key);
  const urlsByKey = new Map<string, string[]>();
  for (const row of rows) {
    for (const key of row.keys) {
      const urls = urlsByKey.get(key);
      if (urls) urls.push(row.url);
      else urlsByKey.set(key, [row.url]);
    }
  }
  const groups: IssueGroup[] = [];
  for (const [key, urls] of urlsByKey) {
    const [tab, label] = splitKey(key);
    const advice = issueGroupAdvice(tab, label);
    groups.push({
      id: key,
      title: label,
      detail: advice.detail,
      impact: advice.impact,
      confidence: "High",
      effort: advice.effort,
      count: urls.length,
      urls,
      priority: derivedPriority(advice.impact, advice.effort),
      lifecycle: baselineKeys.has(key) ? "Persistent" : "New",
      issueClass: tab,
      issueType: label,
      fixability: advice.fixability,
    });
  }
  return groups.sort(byPriorityThenCount);
}

function urlsByCheck(rows: readonly MarkedRow[]): Map<string, string[]> {
  const byCheck = new Map<string, string[]>();
  for (const row of rows) {
    if (row.checks === 0) continue;
    for (const id of checkIdsOf(row.checks)) {
      const urls = byCheck.get(id);
      if (urls) urls.push(row.url);
      else byCheck.set(id, [row.url]);
    }
  }
  return byCheck;
}

export function builtinGroups(rows: readonly MarkedRow[], baseline: readonly MarkedRow[]): IssueGroup[] {
  const current = urlsByCheck(rows);
  const before = urlsByCheck(baseline);
  const groups: IssueGroup[] = [];
  for (const check of BUILTIN_CHECKS) {
    const urls = current.get(check.id);
    if (!urls) continue;
    const earlier = new Set(before.get(check.id) ?? []);
    groups.push({
      id: check.id,
      title: check.title,
      detail: check.detail,
      impact: check.impact,
      confidence: check.confidence,
      effort: check.effort,
      count: urls.length,
      urls,
      priority: checkPriority(check.impact, check.confidence, check.effort),
      lifecycle: urls.some((url) => earlier.has(url)) ? "Persistent" : "New",
    });
  }
  return groups.sort((a, b) => b.priority - a.priority);
}

export function issueGroups(stored: readonly IssueGroup[], rows: readonly MarkedRow[], baseline: readonly MarkedRow[]): IssueGroup[] {
  if (stored.length > 0) return [...stored];
  if (rows.some((row) => row.classified)) return derivedGroups(rows, baseline);
  return builtinGroups(rows, baseline);
}

// ---- Figures --------------------------------------------------------------------------------

export const isIgnored = (group: IssueGroup) => group.status === "ignored";

export function fixedSinceBaseline(rows: readonly MarkedRow[], baseline: readonly MarkedRow[]): number {
  let now = 0;
  for (const row of rows) now |= row.checks;
  let before = 0;
  for (const row of baseline) before |= row.checks;
  return checkIdsOf(before & ~now).length;
}

export function technicalScore(rowCount: number, occurrences: number): number {
  if (rowCount < 1) return 0;
  return Math.max(0, Math.round(100 - (occurrences / Math.max(rowCount * 5, 1)) * 100));
}

export interface BacklogFigures {
  active: number;
  ignored: number;
  occurrences: number;
  newGroups: number;
  score: number;
}

export function backlogFigures(groups: readonly IssueGroup[], rowCount: number): BacklogFigures {
  const active = groups.filter((g) => !isIgnored(g));
  const occurrences = active.reduce((sum, g) => sum + g.count, 0);
  return {
    active: active.length,
    ignored: groups.length - active.length,
    occurrences,
    newGroups: active.filter((g) => g.lifecycle === "New").length,
    score: technicalScore(rowCount, occurrences),
  };
}

// ---- Filters --------------------------------------------------------------------------------

export type Category = "all" | "critical" | "warning" | "opportunity";
export const CATEGORIES: readonly Category[] = ["all", "critical", "warning", "opportunity"];
export const AI_SOURCE = "__ai__";

export interface IssueFilters {
  category: Category;
  source: string;
  status: "active" | "ignored" | "all";
}

export const DEFAULT_FILTERS: IssueFilters = { category: "all", source: "all", status: "active" };

export const sourceOf = (group: IssueGroup) => group.issueClass ?? SEO_CLASS;
export const isAiFinding = (group: IssueGroup) => (group.issueClass ?? "").startsWith(AI_PREFIX);

export function sourceOptions(groups: readonly IssueGroup[]): string[] {
  return [...new Set(groups.map(sourceOf))].sort((a, b) => a.localeCompare(b));
}

export function passesFilters(group: IssueGroup, filters: IssueFilters): boolean {
  const status = group.status ?? "active";
  if (filters.status !== "all" && status !== filters.status) return false;
  if (filters.source === "all") return true;
  if (filters.source === AI_SOURCE) return isAiFinding(group);
  return sourceOf(group) === filters.source;
}

export interface FilteredBacklog {
  counts: Record<Category, number>;
  shown: IssueGroup[];
}

export function filterBacklog(groups: readonly IssueGroup[], filters: IssueFilters): FilteredBacklog {
  const kept = groups.filter((g) => passesFilters(g, filters));
  const counts: Record<Category, number> = { all: kept.length, critical: 0, warning: 0, opportunity: 0 };
  for (const g of kept) counts[issueSeverityClass(g)] += 1;
  const shown = filters.category === "all" ? kept : kept.filter((g) => issueSeverityClass(g) === filters.category);
  return { counts, shown };
}

export function initialCategory(stored: string | null): Category {
  return stored === "critical" || stored === "warning" || stored === "opportunity" ? stored : "all";
}

// ---- Texts of a group ---------------------------------------------------------------------

const LABELS = ["Primary keyword", "Related", "Questions", "Sections", "Internal links", "Acceptance", "Measure", "Evidence"];
const NEXT_LABEL = new RegExp(` (?:${LABELS.join("|")}):`);
const SUMMARY_MARKER = /(?:^|\s)(?:summary|podsumowanie):/i;
const SUMMARY_LIMIT = 220;

export function adviceSummary(detail: string): string {
  const collapsed = detail.replace(/\s+/g, " ").trim();
  if (!collapsed) return "";
  const marker = SUMMARY_MARKER.exec(collapsed);
  let part = marker ? collapsed.slice(marker.index + marker[0].length) : collapsed;
  const next = NEXT_LABEL.exec(part);
  if (next) part = part.slice(0, next.index);
  const sentences = part.match(/[^.!?]+[.!?]+|[^.!?]+$/g) ?? [];
  const summary = sentences
    .slice(0, 2)
    .map((s) => s.trim())
    .filter(Boolean)
    .join(" ");
  const letters = Array.from(summary);
  if (letters.length <= SUMMARY_LIMIT) return summary;
  let cut = letters.slice(0, SUMMARY_LIMIT - 3).join("");
  // The cut ends inside a word unless the next character is a space: that word goes.
  if (letters[SUMMARY_LIMIT - 3] !== " " && cut.includes(" ")) cut = cut.slice(0, cut.lastIndexOf(" "));
  return `${cut.trim()}…`;
}

const FIX_EXAMPLES: readonly { when: (key: string) => boolean; example: string }[] = [
  {
    when: (k) => k.includes("datepublished"),
    example: [
      '<script type="application/ld+json">',
      "{",
      '  "@context": "https://schema.org",',
      '  "@type": "Article",',
      '  "headline": "Example article title",',
      '  "datePublished": "2026-08-24"',
      "}",
      "</script>",
    ].join("\n"),
  },
  {
    when: (k) => k.includes("structured") && k.includes("image"),
    example: '"image": ["https://example.com/images/article-cover.jpg"]',
  },
  {
    when: (k) => k.includes("structured") && k.includes("author"),
    example: ['"author": {', '  "@type": "Person",', '  "name": "Author name",', '  "url": "https://example.com/authors/author-name"', "}"].join(
      "\n",
    ),
  },
  {
    when: (k) => k.includes("structured") && k.includes("url"),
    example: '"url": "https://example.com/preferred-page"',
  },
  {
    when: (k) => k.includes("title"),
    example: "<title>Primary topic – Brand name</title>\n<!-- Keep it unique, descriptive and usually within about 30–60 characters. -->",
  },
  {
    when: (k) => k.includes("meta description"),
    example:
      '<meta name="description" content="A concise, page-specific summary explaining what the visitor will find and why it is useful.">',
  },
  {
    when: (k) => k.includes("canonical"),
    example: '<link rel="canonical" href="https://example.com/preferred-page">',
  },
  { when: (k) => k.includes("h1"), example: "<h1>Clear primary heading matching the page intent</h1>" },
  { when: (k) => k.includes("h2"), example: "<h2>Descriptive heading for this section</h2>" },
  {
    when: (k) => k.includes("response"),
    example: [
      "# Redirect an obsolete URL to its closest relevant replacement",
      "location = /old-url {",
      "  return 301 https://example.com/new-url;",
      "}",
    ].join("\n"),
  },
  {
    when: (k) => k.includes("image") || k.includes("alt"),
    example: '<img src="product.jpg" alt="Concise description of the informative image">',
  },
  {
    when: (k) => k.includes("directive") || k.includes("noindex"),
    example: '<meta name="robots" content="index,follow">\n<!-- Use only when this matches the intended indexation state. -->',
  },
  {
    when: (k) => k.includes("hreflang"),
    example: [
      '<link rel="alternate" hreflang="en" href="https://example.com/en/page">',
      '<link rel="alternate" hreflang="pl" href="https://example.com/pl/page">',
      '<link rel="alternate" hreflang="x-default" href="https://example.com/page">',
    ].join("\n"),
  },
];

export const typeOrTitle = (group: IssueGroup) => group.issueType ?? group.title;

export function fixExample(group: IssueGroup): string {
  const key = `${group.issueClass ?? ""} ${typeOrTitle(group)}`.toLowerCase();
  const rule = FIX_EXAMPLES.find((r) => r.when(key));
  if (rule) return rule.example;
  return [
    `Before: the affected template produces “${typeOrTitle(group)}”.`,
    "",
    "After: update the shared template using this rule:",
    group.detail,
    "",
    "Then re-crawl the affected URLs and verify that the issue is no longer detected.",
  ].join("\n");
}

// "<class or SEO>: <type or title>": the name a group goes by in evidence and hand-overs.
export const groupLabel = (group: IssueGroup) => `${sourceOf(group)}: ${typeOrTitle(group)}`;
