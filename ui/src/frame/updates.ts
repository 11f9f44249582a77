// The update control's pure parts: the shared check, the progress arithmetic and the texts.
import { checkForUpdate, type AppUpdate, type DownloadEvent } from "../core/updater";

export type UpdateState = "checking" | "available" | "current" | "downloading" | "restarting" | "unavailable" | "idle";

let pending: Promise<AppUpdate | null> | undefined;

// At most one check at a time: a shell mounted again (sign-out and sign-in in quick succession)
// while a check runs shares it instead of asking twice.
export function sharedUpdateCheck(check: () => Promise<AppUpdate | null> = () => checkForUpdate()): Promise<AppUpdate | null> {
  if (pending) return pending;
  const started = check();
  pending = started;
  const forget = () => {
    if (pending === started) pending = undefined;
  };
  started.then(forget, forget);
  return started;
}

export interface Progress {
  total: number;
  downloaded: number;
  percent: number;
}

export function nextProgress(p: Progress, e: DownloadEvent): Progress {
  if (e.event === "Started") return { total: e.data.contentLength ?? 0, downloaded: 0, percent: 0 };
  if (e.event === "Finished") return { ...p, percent: 100 };
  const downloaded = p.downloaded + e.data.chunkLength;
  const percent = p.total > 0 ? Math.min(100, Math.round((downloaded / p.total) * 100)) : 0;
  return { ...p, downloaded, percent };
}

// "0.2.0", "v0.2.0" and "v.0.2.0" all read "v.0.2.0".
export function versionLabel(version: string): string {
  return `v.${version.replace(/^v\.?/, "")}`;
}

const CHECK_TOOLTIP = "Check for application updates";

export function buttonOf(state: UpdateState, version: string, percent: number): { text: string; tooltip: string; enabled: boolean } {
  switch (state) {
    case "checking":
      return { text: "Checking…", tooltip: CHECK_TOOLTIP, enabled: false };
    case "available":
      return { text: `Update to ${versionLabel(version)}`, tooltip: `Download and install Larkspan ${versionLabel(version)}`, enabled: true };
    case "downloading":
      return { text: percent > 0 ? `Updating ${percent}%` : "Updating …", tooltip: CHECK_TOOLTIP, enabled: false };
    case "restarting":
      return { text: "Restarting…", tooltip: CHECK_TOOLTIP, enabled: false };
    case "current":
      return { text: "Up to date", tooltip: CHECK_TOOLTIP, enabled: true };
    case "unavailable":
      return { text: "Unavailable", tooltip: "The update service is temporarily unavailable", enabled: false };
    case "idle":
      return { text: "Check updates", tooltip: CHECK_TOOLTIP, enabled: true };
  }
}
