// The desktop shell's self-update operations: a check that answers the newer release (or
// none), and its download and install with progress messages. Only the top bar's update
// control uses them.
import { transport } from "./transport";

export interface AppUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const UPDATE_CHECK_TIMEOUT_MS = 10_000;

// Asks the shell for a newer release. The shell bounds the request by `timeout` too; the race
// here covers a shell that never answers.
export function checkForUpdate(timeout = UPDATE_CHECK_TIMEOUT_MS): Promise<AppUpdate | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(`The update check took longer than ${timeout / 1000} seconds`), timeout);
  });
  const asked = transport().invoke("plugin:updater|check", { timeout }) as Promise<AppUpdate | null>;
  return Promise.race([asked, expired]).finally(() => clearTimeout(timer));
}

export async function downloadAndInstall(update: AppUpdate, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const t = transport();
  if (!t.channel) throw "The desktop shell cannot report download progress";
  const channel = t.channel((message) => onEvent(message as DownloadEvent));
  try {
    await t.invoke("plugin:updater|download_and_install", { onEvent: channel.id, rid: update.rid });
  } finally {
    channel.close();
  }
}

// Lets the shell drop the release it keeps for an update the page no longer holds.
export function closeUpdate(update: AppUpdate): void {
  void transport().invoke("plugin:resources|close", { rid: update.rid }).catch(() => undefined);
}
