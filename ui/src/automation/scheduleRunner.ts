// Runs the account's due schedules on this machine while the workspace is open: crawls need the
// native crawl engine and audits the local crawl data, so the service only keeps the schedules.
// One run at a time; a run cut short by the runner stopping reports nothing, so its schedule stays
// due and runs again at the next start.
import { invoke, messageOf, type CrawlRow, type JsonRecord } from "../core/commands";
import { runCompleteAnalysis, analysisRunState } from "../analysis/analysisRun";
import { siteAccess, type SiteAccessArgs } from "../data/siteAccess";
import { apiRequest } from "../service/api";
import { showNotice, type NoticeLevel } from "../frame/notices";
import { addMeasurementEvidence, buildCandidates, searchRowOf } from "./candidates";

export const TICK_INTERVAL_MS = 30_000;
export const CRAWL_POLL_MS = 1_500;
const DAY_MS = 86_400_000;
const WINDOW_END_LAG_MS = 2 * DAY_MS;
const WINDOW_DAYS = 90;

type Record_ = Record<string, unknown>;

export interface RunnerDeps {
  api: <T = unknown>(path: string, options?: { method?: string; body?: string }) => Promise<T>;
  getCrawlJob: (projectId: string) => Promise<Record_ | null>;
  startCrawlJob: (args: { projectId: string; startUrl: string; limit: number; options: JsonRecord }) => Promise<unknown>;
  // The project's allowed local site and the account's User-Agent, which a crawl of the project
  // carries wherever it is started.
  siteAccess: (projectId: string) => Promise<SiteAccessArgs>;
  analysisBusy: () => boolean;
  analyse: (project: Record_) => Promise<{ summary?: { rows: CrawlRow[] }; reportId?: number | string }>;
  notify: (message: string, level: NoticeLevel) => void;
  now: () => number;
  wait: (ms: number) => Promise<void>;
}

const defaultDeps: RunnerDeps = {
  api: (path, options) => apiRequest(path, options),
  getCrawlJob: async (projectId) => (await invoke("get_crawl_job", { projectId })) ?? null,
  startCrawlJob: (args) => invoke("start_crawl_job", args),
  siteAccess: (projectId) => siteAccess(projectId),
  analysisBusy: () => analysisRunState().running,
  analyse: (project) => runCompleteAnalysis({ id: typeof project.id === "number" ? project.id : text(project.id), name: text(project.name), domain: text(project.domain) }, true),
  notify: (message, level) => showNotice(message, level),
  now: () => Date.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const isRecord = (value: unknown): value is Record_ => value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
const list = (value: unknown): Record_[] => (Array.isArray(value) ? value.filter(isRecord) : []);
const RUN_ACTIONS = new Set(["crawl", "seo-autopilot"]);
const FAILED_STATES = new Set(["failed", "interrupted", "stopped"]);

// The run stopped because the runner did (sign-out, the gate shown again): nothing is reported.
class Stopped extends Error {}

// The first schedule, in the service's order, that this runner carries out and is due.
export function dueSchedule(schedules: Record_[], now: number): Record_ | undefined {
  return schedules.find((s) => {
    if (!RUN_ACTIONS.has(text(s.action)) || s.enabled !== true) return false;
    const next = Date.parse(text(s.nextRun));
    return Number.isFinite(next) && next <= now;
  });
}

// The service keeps the `nextRun` whose failure it has told in `failedNextRun`.
export function failureTold(schedule: Record_): boolean {
  const told = text(schedule.failedNextRun);
  return told !== "" && told === text(schedule.nextRun);
}

const day = (ms: number): string => new Date(ms).toISOString().slice(0, 10);

export function createScheduleRunner(deps: RunnerDeps = defaultDeps) {
  let active = true;
  let busy = false;
  const alive = () => {
    if (!active) throw new Stopped();
  };

  // Each kind answers false when it waits for a later tick, else what the run report carries.
  type Ran = false | { reportId?: number | string };

  async function crawl(schedule: Record_, project: Record_): Promise<Ran> {
    const name = text(project.name);
    const projectId = text(project.id);
    const job = await deps.getCrawlJob(projectId);
    alive();
    const state = text(job?.state);
    if (state === "running" || state === "paused") {
      deps.notify(`Scheduled crawl for ${name} is waiting for the active crawl to finish.`, "warning");
      return false;
    }
    const config = isRecord(schedule.config) ? schedule.config : {};
    // 0 is the form's "Unlimited" and the crawl engine's own "no limit"; only a missing size
    // falls back to 500.
    const limit = typeof config.limit === "number" && Number.isInteger(config.limit) && config.limit >= 0 ? config.limit : 500;
    const access = await deps.siteAccess(projectId);
    alive();
    await deps.startCrawlJob({
      projectId,
      startUrl: text(project.domain),
      limit,
      options: { renderJavascript: config.renderMode === "javascript", ...access },
    });
    alive();
    deps.notify(`Scheduled crawl started for ${name}.`, "info");
    for (;;) {
      await deps.wait(CRAWL_POLL_MS);
      alive();
      const current = await deps.getCrawlJob(projectId);
      alive();
      const now = text(current?.state);
      if (now === "completed") break;
      if (FAILED_STATES.has(now)) throw new Error(text(current?.error) || `Scheduled crawl ended as ${now}`);
    }
    return {};
  }

  async function recommendations(project: Record_, rows: CrawlRow[]): Promise<void> {
    try {
      const settings = await deps.api("/settings");
      alive();
      const gscProperty = isRecord(settings) ? text(settings.gscProperty) : "";
      if (!gscProperty) return;
      const answer = await deps.api(`/keywords/gsc?property=${encodeURIComponent(gscProperty)}`);
      alive();
      const searchRows = isRecord(answer) ? list(answer.rows).map(searchRowOf) : [];
      let evidence: unknown;
      try {
        const measured = await deps.api(`/autopilot/measurements?projectId=${encodeURIComponent(text(project.id))}`);
        if (isRecord(measured) && measured.configured === true) evidence = measured.evidence;
      } catch {
        // No first-party evidence: the proposals go out without it.
      }
      alive();
      const proposals = addMeasurementEvidence(buildCandidates(project, searchRows, rows), evidence);
      if (proposals.length === 0) return;
      const windowEnd = deps.now() - WINDOW_END_LAG_MS;
      await deps.api("/autopilot/runs", {
        method: "POST",
        body: JSON.stringify({
          projectId: project.id,
          gscProperty,
          windowStart: day(windowEnd - WINDOW_DAYS * DAY_MS),
          windowEnd: day(windowEnd),
          summary: { proposals: proposals.length, source: "scheduled GSC + local crawl" },
          recommendations: proposals,
        }),
      });
    } catch (reason) {
      if (reason instanceof Stopped) throw reason;
      const message = messageOf(reason);
      deps.notify(message ? `Scheduled crawl completed, but GSC recommendations failed: ${message}` : "Scheduled GSC recommendations failed", "warning");
    }
  }

  async function audit(project: Record_): Promise<Ran> {
    const name = text(project.name);
    // A complete analysis the user started is still going: two at once would share its progress
    // and its result, so the audit waits for a later tick like a crawl waits for a running crawl.
    if (deps.analysisBusy()) {
      deps.notify(`Scheduled SEO audit for ${name} is waiting for the running analysis to finish.`, "warning");
      return false;
    }
    deps.notify(`SEO Autopilot started a scheduled audit for ${name}.`, "info");
    const result = await deps.analyse(project);
    alive();
    if (!result.summary) throw new Error("SEO Autopilot analysis did not produce a crawl summary.");
    await recommendations(project, result.summary.rows);
    alive();
    // The service keeps the audit's report as this run's record.
    return result.reportId === undefined ? {} : { reportId: result.reportId };
  }

  async function tick(): Promise<void> {
    if (!active || busy) return;
    let schedule: Record_ | undefined;
    let project: Record_ | undefined;
    try {
      const [schedules, projects] = await Promise.all([deps.api("/schedules"), deps.api("/projects")]);
      if (!active || busy) return;
      schedule = dueSchedule(list(schedules), deps.now());
      if (!schedule) return;
      const projectId = text(schedule.projectId);
      project = list(projects).find((p) => text(p.id) === projectId);
    } catch {
      // The service is unreachable or refused: the next tick asks again.
      return;
    }
    if (!project) return;
    busy = true;
    const isCrawl = schedule.action === "crawl";
    const name = text(project.name);
    const id = encodeURIComponent(text(schedule.id));
    try {
      const ran = isCrawl ? await crawl(schedule, project) : await audit(project);
      if (!ran) return;
      await deps.api(`/schedules/${id}/run`, ran.reportId === undefined ? { method: "POST" } : { method: "POST", body: JSON.stringify({ reportId: ran.reportId }) });
      alive();
      deps.notify(
        isCrawl ? `Scheduled crawl for ${name} is complete and saved locally.` : `Scheduled SEO audit for ${name} is complete. The report is ready.`,
        "success",
      );
    } catch (reason) {
      if (reason instanceof Stopped) return;
      const message = messageOf(reason) || "Scheduled SEO audit failed";
      // The schedule stays due and is tried at every tick; its failure is told once for each
      // `nextRun`, which the service marks once it has written the alert.
      if (!failureTold(schedule)) deps.notify(message, "error");
      // The failure is recorded (and alerted) by the service; the schedule stays due.
      await deps.api(`/schedules/${id}/run`, { method: "POST", body: JSON.stringify({ error: message }) }).catch(() => undefined);
    } finally {
      busy = false;
    }
  }

  return {
    tick,
    busy: () => busy,
    stop: () => {
      active = false;
    },
  };
}

// Starts the runner at once and every 30 seconds; the answer stops it.
export function startScheduleRunner(deps: RunnerDeps = defaultDeps): () => void {
  const runner = createScheduleRunner(deps);
  void runner.tick();
  const timer = setInterval(() => void runner.tick(), TICK_INTERVAL_MS);
  return () => {
    runner.stop();
    clearInterval(timer);
  };
}
