// Monitor checks shared by the Monitoring view's own due pass, its "check now" button, the first
// check of a new monitor and the window-wide runner: a monitor already being checked is never
// checked a second time at once, and every check's outcome goes to the web service, which keeps
// the state each monitor was last told in and tells the bell of a change.
import { invoke } from "../../core/commands";
import { siteAccess } from "../../data/siteAccess";
import { apiRequest } from "../../service/api";
import { isDue, isHealthy, snapshotOf, type LocalMonitor, type MonitorSnapshot } from "./monitoring";

const inFlight = new Map<number, Promise<unknown>>();

// The outcome of one check. A report that does not reach the service is dropped: the next
// check reports the state again, and a change is still told then.
async function reportOutcome(monitor: LocalMonitor, snapshot: MonitorSnapshot | null): Promise<void> {
  if (!snapshot) return;
  const body = {
    projectId: monitor.projectId,
    monitorId: monitor.id,
    monitorCreatedAt: monitor.createdAt,
    name: monitor.name,
    url: monitor.url,
    expectedStatus: monitor.expectedStatus,
    alertChannels: monitor.alertChannels,
    healthy: isHealthy({ ...monitor, latest: snapshot }),
    status: snapshot.status,
    error: snapshot.error,
    noindex: snapshot.noindex,
  };
  await apiRequest("/monitor-checks", { method: "POST", body: JSON.stringify(body), silent: true }).catch(() => undefined);
}

// Starts a check of the monitor, or answers the one already running for it. The check reaches
// the project's allowed local site, as its crawls do.
export function checkMonitor(monitor: LocalMonitor): Promise<unknown> {
  const running = inFlight.get(monitor.id);
  if (running) return running;
  const check = siteAccess(monitor.projectId)
    .then((access) => invoke("run_local_monitor", { monitorId: monitor.id, ...access }))
    .then(async (answer) => {
      await reportOutcome(monitor, snapshotOf(answer));
      return answer;
    })
    .finally(() => inFlight.delete(monitor.id));
  inFlight.set(monitor.id, check);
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
      await checkMonitor(monitor);
    } catch {
      // Swallowed: a due pass reports nothing.
    }
  }
}
