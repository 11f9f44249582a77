// The window-wide due-check pass: the selected project's due monitors, then its due rank
// trackers, once at start and every minute. A pass never starts while the previous one is still
// waiting on a slow check, and nothing it meets is shown to the user.
import { invoke } from "../../core/commands";
import { SearchProviderNeeded } from "../../service/serp";
import { rankCheck, trackerOf } from "../rank-tracking/rankCheck";
import { checkDueMonitors } from "./dueChecks";
import { monitorOf } from "./monitoring";

export const RUNNER_INTERVAL_MS = 60_000;

export interface RunnerOptions {
  // Brings the local SEO rule set up to date before each pass; its outcome is ignored.
  refreshRules?: () => Promise<unknown>;
}

// Starts the runner; the answer stops it (no further pass, and a running pass ends after the
// call it is waiting on).
export function startDueCheckRunner({ refreshRules = async () => undefined }: RunnerOptions = {}): () => void {
  let active = true;
  let running = false;
  const proceed = () => active;

  const pass = async () => {
    if (!active || running) return;
    running = true;
    try {
      await refreshRules().catch(() => undefined);
      if (!active) return;
      const projectId = await invoke("load_selected_project", {});
      if (!projectId || !active) return;
      const monitors = await invoke("list_local_monitors", { projectId });
      await checkDueMonitors(monitors.map(monitorOf), proceed);
      if (!active) return;
      const trackers = await invoke("list_local_rank_trackers", { projectId, dueOnly: true });
      for (const record of trackers) {
        if (!active) return;
        try {
          await rankCheck(trackerOf(record));
        } catch (reason) {
          // Without a search-results provider every tracker would fail the same way; they stay
          // due and are tried again next pass, once one is configured.
          if (reason instanceof SearchProviderNeeded) break;
        }
      }
    } catch {
      // Swallowed: the runner shows nothing.
    } finally {
      running = false;
    }
  };

  void pass();
  const timer = setInterval(() => void pass(), RUNNER_INTERVAL_MS);
  return () => {
    active = false;
    clearInterval(timer);
  };
}
