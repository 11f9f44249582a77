// The typed command module: the only way the interface talks to the native core. Each command
// of the core is listed with its arguments and its result; the shell's own operations (events,
// the opener, restart) have small wrappers of their own.
import { transport, type EventHandler, type Unlisten } from "./transport";

export interface CrawlJobEvent {
  jobId: string;
  projectId: string;
  success: boolean;
  urlCount: number;
  crawlId?: number | null;
  error?: string | null;
}

// Arguments and results of the core's commands. Views add the commands they use here.
export interface CommandMap {
  load_selected_project: { args: Record<string, never>; result: string };
  save_selected_project: { args: { projectId: string }; result: null };
  load_latest_crawl: { args: { projectId: string }; result: unknown };
  load_crawl: { args: { crawlId: number }; result: unknown };
  list_crawls: { args: { projectId: string }; result: unknown[] };
  list_crawl_views: { args: { projectId: string }; result: unknown[] };
  list_recommendations: { args: { projectId: string }; result: unknown[] };
  inspect_indexer_access: { args: { startUrl: string }; result: unknown };
  delete_project_data: { args: { projectId: string }; result: null };
  load_project_export_settings: { args: { projectId: string }; result: ProjectExportSettings };
  save_project_export_settings: {
    args: { projectId: string; saveToDirectory: boolean; directory: string };
    result: null;
  };
  choose_export_directory: { args: { current: string }; result: string | null };
  export_analysis_file: { args: { projectId: string; fileName: string; content: string }; result: string };
  save_export_file: { args: { fileName: string; content: string }; result: string | null };
  load_project_google_properties: { args: { projectId: string }; result: ProjectGoogleProperties };
  save_project_google_properties: {
    args: { projectId: string; gscProperty: string; ga4Property: string };
    result: null;
  };
  get_system_usage: { args: Record<string, never>; result: SystemUsage };
}

export interface ProjectExportSettings {
  saveToDirectory: boolean;
  directory: string;
}

export interface ProjectGoogleProperties {
  gscProperty: string;
  ga4Property: string;
}

export interface SystemUsage {
  processCpuPercent: number;
  logicalCpuCount: number;
  processMemoryBytes: number;
  systemMemoryUsedBytes: number;
  systemMemoryTotalBytes: number;
  localDatabaseBytes: number;
  appDataBytes: number;
  diskAvailableBytes: number;
  diskTotalBytes: number;
}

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
