// Re-checking a group's URLs one by one against the live site, and handing a group over to the
// results browser. The loop takes the fetch as a function so that its order, its stop rule and
// its time limit can be followed without a core.
import { BUILTIN_CHECKS, groupLabel, readIssueRow, type IssueGroup, type IssueRow } from "./issueEngine";

export const RETEST_LIMIT_MS = 22_000;
export const RETEST_TIMEOUT_MESSAGE = "Fresh URL check timed out after 22 seconds";

export type RetestStatus = "Fixed" | "Still detected" | "Check failed";

export interface RetestResult {
  url: string;
  status: RetestStatus;
  httpStatus?: number;
  evidence: string;
}

export function stillDetected(group: IssueGroup, row: IssueRow): boolean {
  if (group.issueClass !== undefined && group.issueType !== undefined) {
    return (row.issues[group.issueClass] ?? []).includes(group.issueType);
  }
  const check = BUILTIN_CHECKS.find((c) => c.id === group.id);
  return check ? check.affects(row) : false;
}

export function retestResult(group: IssueGroup, url: string, row: IssueRow): RetestResult {
  const detected = stillDetected(group, row);
  return {
    url,
    status: detected ? "Still detected" : "Fixed",
    httpStatus: row.status,
    evidence: detected ? `${groupLabel(group)} is present in fresh crawl evidence.` : "The issue was not found in fresh crawl evidence.",
  };
}

// The timer only ends the wait: the core's own retest goes on and may still rewrite the row.
export function raceLimit<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export interface RetestHooks {
  check: (url: string) => Promise<unknown>;
  onResult: (result: RetestResult, freshRow: IssueRow | null, checked: number) => void;
  // Answers false once the view is gone, so that no further URL is fetched for it.
  alive?: () => boolean;
}

// Checks the URLs in order; stops after the first one where the issue is still detected and
// answers whether that happened (the group is then not fixed globally).
export async function retestUrls(group: IssueGroup, hooks: RetestHooks, limitMs = RETEST_LIMIT_MS): Promise<boolean> {
  let checked = 0;
  for (const url of group.urls) {
    if (hooks.alive && !hooks.alive()) return false;
    let result: RetestResult;
    let fresh: IssueRow | null = null;
    try {
      fresh = readIssueRow(await raceLimit(hooks.check(url), limitMs, RETEST_TIMEOUT_MESSAGE));
      result = retestResult(group, url, fresh);
    } catch (reason) {
      result = { url, status: "Check failed", evidence: failureText(reason) };
    }
    checked += 1;
    hooks.onResult(result, fresh, checked);
    if (result.status === "Still detected") return true;
  }
  return false;
}

export function retestCounts(results: readonly RetestResult[]): Record<RetestStatus, number> {
  const counts: Record<RetestStatus, number> = { Fixed: 0, "Still detected": 0, "Check failed": 0 };
  for (const r of results) counts[r.status] += 1;
  return counts;
}

// Session keys the results browser reads once when it opens.
export const REVIEW_TAB_KEY = "crawl-review-tab";
export const REVIEW_TITLE_KEY = "crawl-review-title";
export const REVIEW_ISSUE_KEY = "crawl-review-issue";

export interface SessionWriter {
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function handOverToResults(group: IssueGroup, storage: SessionWriter | null): void {
  if (!storage) return;
  try {
    storage.setItem(REVIEW_TAB_KEY, "Issue Pages");
    storage.setItem(REVIEW_TITLE_KEY, groupLabel(group));
    if (group.issueClass !== undefined && group.issueType !== undefined) {
      storage.setItem(REVIEW_ISSUE_KEY, `${group.issueClass}: ${group.issueType}`);
    } else {
      // A key left by an earlier hand-over would filter the wrong issue.
      storage.removeItem(REVIEW_ISSUE_KEY);
    }
  } catch {
    // A storage that refuses access hands nothing over; the view still opens.
  }
}
