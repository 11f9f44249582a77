// The request cache: one shared answer per key, pending or settled, so views mounted one after
// another (and several parts of one view) reuse one call. A failure is never kept: it removes
// its own entry, so the next reader calls again. Nothing here is written to storage.
import { invoke, type CommandMap } from "../core/commands";
import type { SiteAccessArgs } from "./siteAccess";

interface Entry {
  expiresAt: number;
  answer: Promise<unknown>;
}

const entries = new Map<string, Entry>();

export function cachedRequest<T>(
  key: string,
  loader: () => Promise<T>,
  ttlMs: number = Number.POSITIVE_INFINITY,
  force = false,
): Promise<T> {
  const now = Date.now();
  const existing = entries.get(key);
  if (!force && existing && existing.expiresAt > now) return existing.answer as Promise<T>;
  let started: Promise<T>;
  try {
    started = loader();
  } catch (reason) {
    started = Promise.reject(reason);
  }
  const answer: Promise<T> = started.catch((reason: unknown) => {
    // A newer call made meanwhile (a forced reload) owns the key now and stays.
    if (entries.get(key)?.answer === answer) entries.delete(key);
    throw reason;
  });
  entries.set(key, { expiresAt: now + ttlMs, answer });
  return answer;
}

type Result<K extends keyof CommandMap> = CommandMap[K]["result"];

export function loadLatestCrawl(projectId: string, force = false): Promise<Result<"load_latest_crawl">> {
  return cachedRequest(`local:latest-crawl:${projectId}`, () => invoke("load_latest_crawl", { projectId }), undefined, force);
}

export function loadCrawl(crawlId: number, force = false): Promise<Result<"load_crawl">> {
  return cachedRequest(`local:crawl:${crawlId}`, () => invoke("load_crawl", { crawlId }), undefined, force);
}

export function listCrawls(projectId: string, force = false): Promise<Result<"list_crawls">> {
  return cachedRequest(`local:crawls:${projectId}`, () => invoke("list_crawls", { projectId }), undefined, force);
}

export function listCrawlViews(projectId: string, force = false): Promise<Result<"list_crawl_views">> {
  return cachedRequest(`local:crawl-views:${projectId}`, () => invoke("list_crawl_views", { projectId }), undefined, force);
}

// One crawl's issue groups without their URL lists, and the number of distinct URLs the groups the
// project does not ignore name: what a summary of the crawl's issues shows, without the lists
// that run to megabytes on a large crawl. Both change with an ignore or a retest, so they are
// kept per project and dropped with its crawl entries.
export function listIssueGroups(projectId: string, crawlId: number, force = false): Promise<Result<"list_issue_groups">> {
  return cachedRequest(
    `local:issue-groups:${projectId}:${crawlId}`,
    () => invoke("list_issue_groups", { projectId, crawlId }),
    undefined,
    force,
  );
}

export function countAffectedUrls(projectId: string, crawlId: number, force = false): Promise<Result<"count_affected_urls">> {
  return cachedRequest(
    `local:affected-urls:${projectId}:${crawlId}`,
    () => invoke("count_affected_urls", { projectId, crawlId }),
    undefined,
    force,
  );
}

// The recommendations without their URL lists (the Overview shows titles and counts): on a large
// crawl the lists are megabytes the groups hold already.
export function listRecommendationSummaries(projectId: string, force = false): Promise<Result<"list_recommendation_summaries">> {
  return cachedRequest(
    `local:recommendations:${projectId}`,
    () => invoke("list_recommendation_summaries", { projectId }),
    undefined,
    force,
  );
}

export function loadSelectedProject(force = false): Promise<string> {
  return cachedRequest("local:selected-project", () => invoke("load_selected_project", {}), undefined, force);
}

export const INDEXER_ACCESS_TTL_MS = 300_000;

// The project's allowed local site and User-Agent go with the check; the answer is kept per
// allowed site, since the same address may be refused without it.
export function inspectIndexerAccessCached(
  startUrl: string,
  force = false,
  access: SiteAccessArgs = {},
): Promise<Result<"inspect_indexer_access">> {
  return cachedRequest(
    `local:indexer-access:${access.allowedLocalOrigin ?? ""}:${startUrl}`,
    () => invoke("inspect_indexer_access", { startUrl, ...access }),
    INDEXER_ACCESS_TTL_MS,
    force,
  );
}

// Right after save_selected_project: readers see the new selection without a command.
export function setCachedSelectedProject(projectId: string): void {
  entries.set("local:selected-project", {
    expiresAt: Number.POSITIVE_INFINITY,
    answer: Promise.resolve(projectId),
  });
}

export function cachedRemote<T>(name: string, loader: () => Promise<T>, ttlMs = 30_000, force = false): Promise<T> {
  return cachedRequest(`remote:${name}`, loader, ttlMs, force);
}

function dropWhere(matches: (key: string) => boolean): void {
  for (const key of [...entries.keys()]) if (matches(key)) entries.delete(key);
}

export function dropRemoteEntries(): void {
  dropWhere((key) => key.startsWith("remote:"));
}

// With a project id the match is a plain prefix, so the entries of project 1 also take those of
// 12 and 100 with them; a stored crawl (local:crawl:<id>) is kept, as it never changes. Without a
// project every crawl-derived entry goes. The selection and the indexer answers always stay.
export function dropCrawlEntries(projectId?: string): void {
  const prefixes =
    projectId === undefined
      ? [
          "local:latest-crawl:",
          "local:crawl:",
          "local:crawls:",
          "local:crawl-views:",
          "local:recommendations:",
          "local:issue-groups:",
          "local:affected-urls:",
        ]
      : [
          `local:latest-crawl:${projectId}`,
          `local:crawls:${projectId}`,
          `local:crawl-views:${projectId}`,
          `local:recommendations:${projectId}`,
          `local:issue-groups:${projectId}`,
          `local:affected-urls:${projectId}`,
        ];
  dropWhere((key) => prefixes.some((prefix) => key.startsWith(prefix)));
}

// For tests: the keys held now, and a fresh start.
export function cachedKeys(): string[] {
  return [...entries.keys()];
}

export function clearRequestCache(): void {
  entries.clear();
}
