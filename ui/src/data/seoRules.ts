// Executable SEO rules: the catalogue the web service publishes, the encrypted local copy of it,
// and the evaluation of a crawl's rows, which becomes the "Audit Rules" issue groups of the
// project's newest stored crawl.
//
// The service evaluates when it can (its findings carry the fix's validation steps); otherwise
// the rows are evaluated here against the local copy. Both sides apply the same operators to the
// same value forms (services/web/seo_rules.cpp is the service's half), and a shared table of
// cases tests both, so the two paths find the same pages.
import { invoke, type CrawlRow } from "../core/commands";
import { apiRequest, authToken } from "../service/api";
import { forEachInSlices, isCheckedPage, mapInSlices } from "../kit";
import { syncAnalysisFindings, type RequirementFindingInput } from "./analysisFindings";

export type SeoRuleCondition = { field?: unknown; operator?: unknown; value?: unknown };

// A rule as the service sends it; only these members are read.
export type SeoRule = {
  code: string;
  name: string;
  severity: string;
  confidence?: string;
  recommendation: string;
  impact: string;
  executionMode: string;
  status: string;
  detectorId: string;
  applicablePageTypes?: string[];
  condition?: SeoRuleCondition;
  [key: string]: unknown;
};

export type SeoRuleCachePayload = { schemaVersion: 2; savedAt: number; rules: SeoRule[] };

export type RuleFacts = {
  url: unknown;
  status: unknown;
  title: unknown;
  meta_description: unknown;
  h1: unknown;
  canonical: unknown;
  word_count: unknown;
  internal_inlinks: unknown;
  structured_data_count: unknown;
};

export type SeoPageRecord = { url: string; pageType: "html" | "asset"; language: string; facts: RuleFacts };

// A finding of POST /seo/evaluations (the members read here).
export type ServiceRuleFinding = {
  code: string;
  name: string;
  severity: string;
  recommendation: string;
  impact: string;
  fixPattern?: { validation?: string[] };
  affectedUrls: string[];
  [key: string]: unknown;
};

export const SERVICE_RULES_SOURCE = "Audit Rules · API";
export const LOCAL_RULES_SOURCE = "Audit Rules · Local";
export const RULE_CACHE_MAX_AGE_MS = 86_400_000;
export const EVALUATION_CHUNK = 300;
const RULES_PATH = "/seo/rules?executionMode=local&status=executable";

// The last accepted payload, for as long as the window is open; replaced only after a store.
let memoryPayload: SeoRuleCachePayload | null = null;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function acceptedPayload(value: unknown): SeoRuleCachePayload | null {
  if (!isRecord(value)) return null;
  if (value.schemaVersion !== 2) return null;
  if (typeof value.savedAt !== "number" || !Number.isFinite(value.savedAt)) return null;
  if (!Array.isArray(value.rules)) return null;
  return value as SeoRuleCachePayload;
}

// The rule cache: the in-memory payload, else the stored one when it is a payload of this
// version. Never fails: anything unreadable counts as no cache.
export async function loadSeoRuleCache(): Promise<SeoRuleCachePayload | null> {
  if (memoryPayload) return memoryPayload;
  try {
    const stored: unknown = await invoke("load_local_seo_rule_cache", {});
    const payload = acceptedPayload(typeof stored === "string" ? JSON.parse(stored) : stored);
    if (payload) memoryPayload = payload;
    return payload;
  } catch {
    return null;
  }
}

function isKeptRule(rule: unknown): rule is SeoRule {
  return (
    isRecord(rule) &&
    rule.executionMode === "local" &&
    rule.status === "executable" &&
    typeof rule.detectorId === "string" &&
    rule.detectorId !== ""
  );
}

// The rule set: the cache while it is younger than a day, else the service's catalogue (stored
// before it is used). Never fails; without a newer set the cached rules stay in use.
export async function refreshSeoRules(): Promise<SeoRule[]> {
  const cache = await loadSeoRuleCache();
  const cached = cache?.rules ?? [];
  // A payload saved "in the future" (the clock was moved back) is not taken as fresh: it would
  // otherwise stay fresh until the clock caught up.
  const age = cache ? Date.now() - cache.savedAt : Infinity;
  if (cache && age >= 0 && age < RULE_CACHE_MAX_AGE_MS) return cache.rules;
  if (authToken() === "") return cached;
  try {
    const answer = await apiRequest<unknown>(RULES_PATH);
    if (!isRecord(answer) || !Array.isArray(answer.rules)) throw new Error("The rule catalogue has no rule list");
    const rules = answer.rules.filter(isKeptRule);
    const payload: SeoRuleCachePayload = { schemaVersion: 2, savedAt: Date.now(), rules };
    await invoke("save_local_seo_rule_cache", { payload: JSON.stringify(payload) });
    memoryPayload = payload;
    return rules;
  } catch {
    return cached;
  }
}

// Absent members become null, so a fact keeps its key when the page record is sent as JSON and
// the service sees the same facts as the local evaluation.
export function ruleFacts(row: CrawlRow): RuleFacts {
  return {
    url: row.url ?? null,
    status: row.status ?? null,
    title: row.title ?? null,
    meta_description: row.description ?? "",
    h1: row.h1 ?? null,
    canonical: row.canonical ?? null,
    word_count: row.wordCount ?? null,
    internal_inlinks: row.inlinks ?? 0,
    structured_data_count: row.structuredDataCount ?? 0,
  };
}

// Rules for "html" judge pages only: a 2xx answer of HTML. A redirect or an error answer is not
// a page missing a title; a rule meant for every row names "all".
function isHtmlRow(row: CrawlRow): boolean {
  return isCheckedPage(row);
}

export function pageRecord(row: CrawlRow): SeoPageRecord {
  return { url: rawText(row.url), pageType: isHtmlRow(row) ? "html" : "asset", language: "", facts: ruleFacts(row) };
}

// --- value forms ---

// The value as text before trimming: lists join their elements with ",", as a script's String()
// does; null and absent values are the empty text.
function rawText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (Array.isArray(value)) return value.map(rawText).join(",");
  if (isRecord(value)) return "[object Object]";
  return String(value);
}

// Unicode White_Space on both ends, as the service trims.
function trimSpace(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

// A decimal number written in full ("12", "-1.5", ".5", "3e2"); undefined for any other text.
function parseDecimal(text: string): number | undefined {
  return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text) ? Number(text) : undefined;
}

export function textForm(value: unknown): string {
  return trimSpace(rawText(value)).toLowerCase();
}

export function numberForm(value: unknown): number {
  if (typeof value === "number") return Number.isNaN(value) ? 0 : value;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "string") return parseDecimal(trimSpace(value)) ?? 0;
  return 0;
}

export function countForm(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (typeof value === "string") return trimSpace(value) === "" ? 0 : value.split(",").length;
  return numberForm(value);
}

export function evaluateRuleCondition(condition: SeoRuleCondition | undefined, facts: Record<string, unknown>): boolean {
  const field = rawText(condition?.field);
  const operator = rawText(condition?.operator);
  if (field === "" || operator === "") return false;
  const present = Object.prototype.hasOwnProperty.call(facts, field);
  const value = present ? facts[field] : undefined;
  const target = condition?.value;
  const empty = !present || value === null || value === undefined || textForm(value) === "";
  switch (operator) {
    case "is_empty":
    case "missing":
      return empty;
    case "is_not_empty":
      return !empty;
  }
  if (!present) return false;
  switch (operator) {
    case "equals":
      return textForm(value) === textForm(target);
    case "not_equals":
      return textForm(value) !== textForm(target);
    case "contains":
      return textForm(value).includes(textForm(target));
    case "not_contains":
      return !textForm(value).includes(textForm(target));
    case "greater_than":
      return numberForm(value) > numberForm(target);
    case "less_than":
      return numberForm(value) < numberForm(target);
    case "between": {
      const parts = rawText(target).split(",");
      if (parts.length < 2) return false;
      const lower = parseDecimal(trimSpace(parts[0] ?? ""));
      const upper = parseDecimal(trimSpace(parts[1] ?? ""));
      if (lower === undefined || upper === undefined || !Number.isFinite(lower) || !Number.isFinite(upper)) return false;
      const v = numberForm(value);
      return lower <= v && v <= upper;
    }
    case "count_gt":
      return countForm(value) > numberForm(target);
    case "count_lt":
      return countForm(value) < numberForm(target);
    default:
      return false;
  }
}

function appliesTo(rule: SeoRule, row: CrawlRow): boolean {
  const types: unknown[] = Array.isArray(rule.applicablePageTypes) ? rule.applicablePageTypes : ["html"];
  return types.some((type) => type === "all" || (type === "html" && isHtmlRow(row)));
}

function findingSeverity(severity: unknown): string {
  if (severity === "critical") return "Critical";
  if (severity === "high") return "High";
  if (severity === "medium") return "Medium";
  return "Opportunity";
}

// --- evaluation ---

async function evaluateOnService(
  projectId: string,
  numericId: number,
  pages: SeoPageRecord[],
  onProgress?: (evaluated: number, total: number) => void,
): Promise<ServiceRuleFinding[]> {
  // Each finding's URLs in first-seen order, kept as a list while they arrive: a crawl-wide list
  // made from a set at the end is one long task on a large crawl.
  const merged = new Map<string, { finding: ServiceRuleFinding; urls: Set<string>; list: string[] }>();
  for (let start = 0; start < pages.length; start += EVALUATION_CHUNK) {
    const answer = await apiRequest<unknown>("/seo/evaluations", {
      method: "POST",
      body: JSON.stringify({ projectId: numericId, pages: pages.slice(start, start + EVALUATION_CHUNK) }),
    });
    if (!isRecord(answer) || !Array.isArray(answer.findings)) throw new Error("The evaluation has no finding list");
    for (const item of answer.findings as unknown[]) {
      if (!isRecord(item)) throw new Error("A finding is not an object");
      const finding = item as ServiceRuleFinding;
      const urls = Array.isArray(finding.affectedUrls) ? finding.affectedUrls.map(rawText) : [];
      let seen = merged.get(rawText(finding.code));
      if (!seen) merged.set(rawText(finding.code), (seen = { finding, urls: new Set(), list: [] }));
      for (const url of urls) {
        if (seen.urls.has(url)) continue;
        seen.urls.add(url);
        seen.list.push(url);
      }
    }
    onProgress?.(Math.min(pages.length, start + EVALUATION_CHUNK), pages.length);
  }
  const findings = [...merged.values()].map(({ finding, list }) => ({ ...finding, affectedUrls: list }));
  const analysis: RequirementFindingInput[] = findings.map((finding) => {
    const steps: unknown = finding.fixPattern?.validation;
    const validation = Array.isArray(steps) ? steps.map(rawText) : [];
    const validate = validation.length > 0 ? `Validate: ${validation.join(" ")}` : "";
    return {
      source: SERVICE_RULES_SOURCE,
      name: rawText(finding.name),
      severity: findingSeverity(finding.severity),
      confidence: "High",
      effort: "Medium",
      fixability: "Assisted",
      fix: `${rawText(finding.recommendation)} ${validate} Impact: ${rawText(finding.impact)}`,
      urls: finding.affectedUrls,
    };
  });
  if (analysis.length > 0) await syncAnalysisFindings(projectId, analysis);
  return findings;
}

// Evaluates the rows and stores the rule findings of the project's newest stored crawl. The
// service's merged findings are answered when it evaluated; the local path answers none.
// `onProgress` hears how many pages the service has evaluated after each chunk.
export async function evaluateSeoRules(
  projectId: string,
  rows: CrawlRow[],
  onProgress?: (evaluated: number, total: number) => void,
): Promise<{ findings: ServiceRuleFinding[] }> {
  // In slices, as the local evaluation below: a large crawl's rows are a long task each time
  // they are gone through at once.
  const pages = await mapInSlices(rows, pageRecord);
  const numericId = Number(projectId);
  if (numericId > 0 && rows.length > 0) {
    try {
      return { findings: await evaluateOnService(projectId, numericId, pages, onProgress) };
    } catch {
      // The request's own notice is the only trace; the rows are evaluated here instead.
    }
  }

  const rules = await refreshSeoRules();
  const matched = rules.map(() => [] as string[]);
  await forEachInSlices(rows, (row, i) => {
    const facts = pages[i]?.facts ?? {};
    rules.forEach((rule, r) => {
      if (appliesTo(rule, row) && evaluateRuleCondition(rule.condition, facts)) matched[r]?.push(rawText(row.url));
    });
  });
  const findings: RequirementFindingInput[] = rules.map((rule, r) => ({
    source: LOCAL_RULES_SOURCE,
    name: rawText(rule.name),
    severity: findingSeverity(rule.severity),
    confidence: rule.confidence === "high" ? "High" : "Medium",
    effort: "Medium",
    fixability: "Assisted",
    fix: `${rawText(rule.recommendation)} Impact: ${rawText(rule.impact)}`,
    urls: matched[r] ?? [],
  }));
  // Sent even when no rule matched: the call replaces the whole class, clearing old groups.
  if (rules.length > 0) await syncAnalysisFindings(projectId, findings);
  return { findings: [] };
}
