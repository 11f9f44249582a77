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
