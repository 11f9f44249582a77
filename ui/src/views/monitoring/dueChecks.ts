// Monitor checks shared by the Monitoring view's own due pass, its "check now" button and the
// window-wide runner: a monitor already being checked is never checked a second time at once.
import { invoke } from "../../core/commands";
import { siteAccess } from "../../data/siteAccess";
import { isDue, type LocalMonitor } from "./monitoring";

const inFlight = new Map<number, Promise<unknown>>();

// Starts a check of the monitor, or answers the one already running for it. The check reaches
// the project's allowed local site, as its crawls do.
export function checkMonitor(monitorId: number, projectId: string): Promise<unknown> {
  const running = inFlight.get(monitorId);
  if (running) return running;
  const check = siteAccess(projectId)
    .then((access) => invoke("run_local_monitor", { monitorId, ...access }))
    .finally(() => inFlight.delete(monitorId));
  inFlight.set(monitorId, check);
  return check;
}

// Checks the due monitors one after another; a monitor the other pass is checking right now is
// left to it, and a failed check is only skipped (the next pass tries again). `proceed` lets a
// runner that was removed stop between monitors.
export async function checkDueMonitors(monitors: LocalMonitor[], proceed: () => boolean = () => true): Promise<void> {
  for (const monitor of monitors) {
    if (!proceed()) return;
    if (inFlight.has(monitor.id) || !isDue(monitor, Date.now())) continue;
    try {
      await checkMonitor(monitor.id, monitor.projectId);
    } catch {
      // Swallowed: a due pass reports nothing.
    }
  }
}
