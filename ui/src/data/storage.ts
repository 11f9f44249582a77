// Local storage keys of the frame and the projects, and guarded access: storage can be full,
// disabled or hold anything, so every read tolerates failure and unreadable values count as empty.

import { readText, removeKey } from "./storageKeys";

export { PASSWORD_CHANGE_KEY, TOKEN_KEY, readText, removeKey } from "./storageKeys";
export const ACTIVE_VIEW_KEY = "quillfen-active-view";
export const ONBOARDING_DRAFT_KEY = "seo-onboarding-draft-v1";
export const LOCAL_LIGHTHOUSE_RESULTS_KEY = "seo-local-lighthouse-results";

// Site Crawl's start URL as last typed for a project, and the one local site ("host:port") the
// person allowed its crawls to reach.
export const crawlStartUrlKey = (id: string): string => `crawl-start-url:${id}`;
export const crawlLocalSiteKey = (id: string): string => `crawl-allowed-local-origin:${id}`;
// Agent Readiness: the project's last audit of its live agent-readable files.
export const agentReadinessAuditKey = (id: string | number): string => `agent-readiness-audit:${id}:v1`;

// Keys that carry one project's data and leave with it.
export const projectKeys = (id: string): string[] => [
  crawlStartUrlKey(id),
  crawlLocalSiteKey(id),
  agentReadinessAuditKey(id),
  `tracked-keywords:${id}`,
  `seo-lighthouse-custom-urls:${id}`,
  `seo-onboarding-status-v1-${id}`,
  `seo-onboarding-status-v2-${id}`,
  `seo-onboarding-google-connections-v1-${id}`,
  `seo-onboarding-google-skipped-${id}`,
  `seo-onboarding-serp-${id}`,
  `research-content-opportunities-${id}`,
  `seo-cluster-analysis-${id}`,
];

export function writeText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or disabled storage loses the value; the interface keeps working from memory.
  }
}

export function readJson(key: string): unknown {
  const text = readText(key);
  if (!text) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function projectIdOf(value: unknown): string | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const id = (value as { projectId?: unknown }).projectId;
  return id === undefined || id === null ? undefined : String(id);
}

// Removes what the page keeps locally for one project. Shared records are only trimmed, and an
// unreadable shared record is left as it is rather than lost.
export function clearProjectLocalData(projectId: string | number): void {
  const id = String(projectId);
  for (const key of projectKeys(id)) removeKey(key);
  const draft = readJson(ONBOARDING_DRAFT_KEY);
  if (projectIdOf(draft) === id) removeKey(ONBOARDING_DRAFT_KEY);
  const results = readJson(LOCAL_LIGHTHOUSE_RESULTS_KEY);
  if (Array.isArray(results)) {
    writeText(
      LOCAL_LIGHTHOUSE_RESULTS_KEY,
      JSON.stringify(results.filter((entry: unknown) => projectIdOf(entry) !== id)),
    );
  }
}

// The Algorithm Monitor's last feed, for an instant start.
export const ALGORITHM_UPDATES_KEY = "larkspan-algorithm-updates";
