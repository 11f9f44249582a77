// The typed command module: the only way the interface talks to the native core. Each command
// of the core is listed with its arguments and its result; the shell's own operations (events,
// the opener, restart) have small wrappers of their own.
import { transport, type EventHandler, type Unlisten } from "./transport";

// Views show a failed command's reason; they get the wording from here, not from the transport.
export { messageOf } from "./transport";

export interface CrawlJobEvent {
  jobId: string;
  projectId: string;
  success: boolean;
  urlCount: number;
  crawlId?: number | null;
  error?: string | null;
}

// Records the core answers. Views narrow the members they read as they are built.
export type JsonRecord = Record<string, unknown>;
export type CrawlSummary = JsonRecord;
export type StoredCrawl = JsonRecord[];
export type CrawlView = JsonRecord;
export type CrawlPage = JsonRecord;
export type CrawlRow = JsonRecord;
export type CrawlJob = JsonRecord;

// inspect_url_html's answer: the walk's hops, the source and rendered HTML, and the headers of
// the final response as received (repeated names kept, in order).
export interface RedirectHop {
  url: string;
  status: number;
  location: string;
}
export interface ResponseHeader {
  name: string;
  value: string;
}
export interface HtmlInspection {
  sourceHtml: string;
  renderedHtml: string;
  finalUrl: string;
  redirectChain: RedirectHop[];
  extractionResult: unknown;
  responseHeaders: ResponseHeader[];
}

// The twelve requirements of the newest stored crawl, each with the URLs that fail it.
export interface RequirementResult {
  name: string;
  urls: string[];
}
export interface RequirementSummary {
  urlCount: number;
  results: RequirementResult[];
}

// inspect_indexer_access's answer: the site's robots.txt judged for each well-known crawler.
export interface IndexerAccess {
  robotsUrl: string;
  robotsStatus: number;
  sitemaps: string[];
  botAccess: Record<string, boolean>;
  indexnowHint: boolean;
}

// How the core reads each argument, and the TypeScript type the interface sends for it.
interface ArgKinds {
  text: string;
  integer: number;
  count: number;
  boolean: boolean;
  optionalText: string | null;
  record: JsonRecord;
  list: JsonRecord[];
  json: unknown;
  optionalRecord: JsonRecord | null;
}
type ArgKind = keyof ArgKinds;
type OptionalKind = "optionalText" | "optionalRecord";

// A phantom marker carrying a command's result type.
interface ResultOf<T> {
  readonly __result?: T;
}
function r<T>(): ResultOf<T> {
  return {};
}

// Every command of the core's table, in the table's order: its mode, the keys of its
// arguments with the way the core reads them, and its result. A test compares this with the
// table itself, so a renamed or added argument fails there.
export const COMMANDS = {
  list_crawls: { mode: "sync", args: { projectId: "text" }, result: r<CrawlSummary[]>() },
  load_crawl: { mode: "sync", args: { crawlId: "integer" }, result: r<StoredCrawl>() },
  load_latest_crawl: { mode: "sync", args: { projectId: "text" }, result: r<StoredCrawl | null>() },
  list_issue_groups: { mode: "sync", args: { projectId: "text", crawlId: "integer" }, result: r<JsonRecord[]>() },
  load_issue_group_urls: { mode: "sync", args: { projectId: "text", crawlId: "integer", issueId: "text" }, result: r<string[]>() },
  count_affected_urls: { mode: "sync", args: { projectId: "text", crawlId: "integer" }, result: r<number>() },
  list_crawl_views: { mode: "sync", args: { projectId: "text" }, result: r<CrawlView[]>() },
  save_crawl: { mode: "sync", args: { projectId: "text", startUrl: "text", rows: "list" }, result: r<number>() },
  load_crawl_page: { mode: "sync", args: { crawlId: "integer", tab: "text", issueFilter: "text", query: "text", sort: "text", direction: "text", segment: "text", offset: "count", limit: "count" }, result: r<CrawlPage>() },
  load_crawl_page_members: { mode: "sync", args: { crawlId: "integer", tab: "text", issueFilter: "text", query: "text", sort: "text", direction: "text", segment: "text", offset: "count", limit: "count", members: "text" }, result: r<CrawlPage>() },
  compare_crawls: { mode: "async", args: { crawlId: "integer", baselineId: "integer" }, result: r<{ added: number; removed: number; changed: number }>() },
  delete_crawl: { mode: "sync", args: { crawlId: "integer" }, result: r<null>() },
  delete_project_data: { mode: "sync", args: { projectId: "text" }, result: r<null>() },
  set_issue_ignored: { mode: "sync", args: { projectId: "text", issueId: "text", ignored: "boolean" }, result: r<null>() },
  load_requirements_summary: { mode: "sync", args: { projectId: "text" }, result: r<RequirementSummary>() },
  list_recommendations: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  list_recommendation_summaries: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  sync_analysis_findings: { mode: "sync", args: { projectId: "text", findings: "list" }, result: r<null>() },
  finalize_crawl_retest: { mode: "sync", args: { projectId: "text", crawlId: "integer" }, result: r<null>() },
  save_crawl_segment: { mode: "sync", args: { projectId: "text", name: "text", field: "text", operator: "text", value: "text" }, result: r<number>() },
  list_crawl_segments: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  delete_crawl_segment: { mode: "sync", args: { projectId: "text", segmentId: "integer" }, result: r<null>() },
  save_crawl_config_profile: { mode: "sync", args: { projectId: "text", name: "text", configJson: "text" }, result: r<number>() },
  list_crawl_config_profiles: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  delete_crawl_config_profile: { mode: "sync", args: { projectId: "text", profileId: "integer" }, result: r<null>() },
  save_extraction_schema: { mode: "sync", args: { projectId: "text", name: "text", mode: "text", expression: "text" }, result: r<number>() },
  list_extraction_schemas: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  delete_extraction_schema: { mode: "sync", args: { schemaId: "integer", projectId: "text" }, result: r<null>() },
  list_proxy_health: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  clear_proxy_health: { mode: "sync", args: { projectId: "text" }, result: r<null>() },
  diagnose_proxy_pool: { mode: "async", args: { projectId: "text", proxyUrls: "text", targetUrl: "text" }, result: r<JsonRecord>() },
  resolve_proxy_pac: { mode: "async", args: { targetUrl: "text", pacScript: "text", rendererUrl: "optionalText" }, result: r<JsonRecord>() },
  save_auth_profile: { mode: "sync", args: { profile: "record" }, result: r<null>() },
  list_auth_profiles: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  load_auth_profile: { mode: "sync", args: { projectId: "text", name: "text" }, result: r<JsonRecord | null>() },
  delete_auth_profile: { mode: "sync", args: { projectId: "text", name: "text" }, result: r<null>() },
  capture_browser_session: { mode: "async", args: { loginUrl: "text", actions: "json", rendererUrl: "optionalText" }, result: r<JsonRecord>() },
  start_crawl_job: { mode: "sync", args: { projectId: "text", startUrl: "text", limit: "count", options: "optionalRecord" }, result: r<string>() },
  get_crawl_job: { mode: "sync", args: { projectId: "text" }, result: r<CrawlJob | null>() },
  get_crawl_progress: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord | null>() },
  control_crawl_job: { mode: "sync", args: { projectId: "text", action: "text" }, result: r<CrawlJob>() },
  get_live_crawl_rows: { mode: "sync", args: { projectId: "text" }, result: r<CrawlRow[]>() },
  get_live_crawl_rows_since: { mode: "sync", args: { projectId: "text", offset: "count" }, result: r<JsonRecord>() },
  get_live_crawl_page: { mode: "sync", args: { projectId: "text", offset: "count", limit: "count" }, result: r<JsonRecord>() },
  get_live_crawl_facets: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord>() },
  crawl_site: { mode: "async", args: { startUrl: "text", limit: "count", liveProjectId: "optionalText", options: "optionalRecord" }, result: r<JsonRecord>() },
  retest_crawl_url: { mode: "async", args: { projectId: "text", crawlId: "integer", url: "text" }, result: r<CrawlRow>() },
  list_local_monitors: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord[]>() },
  create_local_monitor: { mode: "sync", args: { input: "record" }, result: r<number>() },
  local_monitor_history: { mode: "sync", args: { monitorId: "integer" }, result: r<JsonRecord[]>() },
  delete_local_monitor: { mode: "sync", args: { monitorId: "integer" }, result: r<null>() },
  run_local_monitor: { mode: "async", args: { monitorId: "integer", allowedLocalOrigin: "optionalText", userAgent: "optionalText" }, result: r<JsonRecord>() },
  create_local_rank_tracker: { mode: "sync", args: { projectId: "text", keyword: "text", domain: "text", country: "text", language: "text" }, result: r<number>() },
  list_local_rank_trackers: { mode: "sync", args: { projectId: "text", dueOnly: "boolean" }, result: r<JsonRecord[]>() },
  save_local_rank_snapshot: { mode: "sync", args: { trackerId: "integer", position: "integer", rankingUrl: "text" }, result: r<null>() },
  delete_local_rank_tracker: { mode: "sync", args: { trackerId: "integer" }, result: r<null>() },
  inspect_url_html: { mode: "async", args: { url: "text", renderJavascript: "boolean", extractionScript: "optionalText", allowedLocalOrigin: "optionalText", userAgent: "optionalText" }, result: r<HtmlInspection>() },
  inspect_indexer_access: { mode: "async", args: { startUrl: "text", allowedLocalOrigin: "optionalText", userAgent: "optionalText" }, result: r<IndexerAccess>() },
  capture_url_screenshot: { mode: "async", args: { url: "text", allowedLocalOrigin: "optionalText", userAgent: "optionalText" }, result: r<string>() },
  run_local_lighthouse: { mode: "async", args: { projectId: "text", url: "text", force: "boolean", allowedLocalOrigin: "optionalText", userAgent: "optionalText" }, result: r<JsonRecord>() },
  load_local_lighthouse_report: { mode: "sync", args: { reportId: "integer" }, result: r<JsonRecord>() },
  load_help_center_cache: { mode: "sync", args: { cacheKey: "text" }, result: r<JsonRecord | null>() },
  save_help_center_cache: { mode: "sync", args: { cacheKey: "text", content: "json" }, result: r<null>() },
  save_local_seo_rule_cache: { mode: "sync", args: { payload: "text" }, result: r<null>() },
  // The stored payload as the JSON text it was saved as.
  load_local_seo_rule_cache: { mode: "sync", args: {}, result: r<string | null>() },
  load_export_directory: { mode: "sync", args: { projectId: "text" }, result: r<string>() },
  save_export_directory: { mode: "sync", args: { projectId: "text", directory: "text" }, result: r<null>() },
  choose_export_directory: { mode: "async", args: { current: "text" }, result: r<string | null>() },
  save_export_file: { mode: "async", args: { fileName: "text", content: "text" }, result: r<string>() },
  export_analysis_file: { mode: "sync", args: { projectId: "text", fileName: "text", content: "text" }, result: r<string>() },
  begin_export_file: { mode: "async", args: { projectId: "text", fileName: "text", saveToDirectory: "boolean" }, result: r<{ exportId: number; path: string } | null>() },
  write_export_piece: { mode: "async", args: { exportId: "count", content: "text" }, result: r<null>() },
  finish_export_file: { mode: "async", args: { exportId: "count" }, result: r<string>() },
  cancel_export_file: { mode: "sync", args: { exportId: "count" }, result: r<null>() },
  load_project_export_settings: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord>() },
  save_project_export_settings: { mode: "sync", args: { projectId: "text", saveToDirectory: "boolean", directory: "text" }, result: r<null>() },
  load_project_google_properties: { mode: "sync", args: { projectId: "text" }, result: r<JsonRecord>() },
  save_project_google_properties: { mode: "sync", args: { projectId: "text", gscProperty: "text", ga4Property: "text" }, result: r<null>() },
  save_selected_project: { mode: "sync", args: { projectId: "text" }, result: r<null>() },
  load_selected_project: { mode: "sync", args: {}, result: r<string>() },
  get_system_usage: { mode: "async", args: {}, result: r<JsonRecord>() },
  get_web_service_origin: { mode: "sync", args: {}, result: r<string>() },
} as const satisfies Record<string, { mode: "sync" | "async"; args: Record<string, ArgKind>; result: ResultOf<unknown> }>;

type Commands = typeof COMMANDS;
type ArgsOf<A extends Record<string, ArgKind>> = {
  [P in keyof A as A[P] extends OptionalKind ? never : P]: ArgKinds[A[P]];
} & {
  [P in keyof A as A[P] extends OptionalKind ? P : never]?: ArgKinds[A[P]];
};

// Arguments and results of the core's commands.
export type CommandMap = {
  [K in keyof Commands]: {
    args: ArgsOf<Commands[K]["args"]>;
    result: Commands[K]["result"] extends ResultOf<infer T> ? T : never;
  };
};

export interface EventMap {
  "crawl-job-finished": CrawlJobEvent;
}

export type CommandName = keyof CommandMap;

// Resolves with the command's JSON result; rejects with the core's message as a string.
export function invoke<K extends CommandName>(
  command: K,
  args: CommandMap[K]["args"],
): Promise<CommandMap[K]["result"]> {
  return transport().invoke(command, args) as Promise<CommandMap[K]["result"]>;
}

export function listen<K extends keyof EventMap>(
  event: K,
  handler: (payload: EventMap[K]) => void,
): Promise<Unlisten> {
  const wrapped: EventHandler = (message) => handler(message.payload as EventMap[K]);
  return transport().listen(event, wrapped);
}

// Opens an https page in the user's browser; other schemes are refused by the shell.
export function openUrl(url: string): Promise<void> {
  return transport().invoke("plugin:opener|open_url", { url }) as Promise<void>;
}

// Opens a file with the system's default application.
export function openPath(path: string): Promise<void> {
  return transport().invoke("plugin:opener|open_path", { path }) as Promise<void>;
}

// Restarts the application (after an update was installed).
export function restartApp(): Promise<void> {
  return transport().invoke("plugin:process|restart", {}) as Promise<void>;
}
