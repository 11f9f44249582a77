// Follows the project's background crawl job while the view is open: a polling loop that waits
// for each round to answer before scheduling the next (rounds never pile up behind a slow core),
// the finished event, and the elapsed clock. Records are replaced only when a value changed so
// that a quiet round renders nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, type JsonRecord } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { NO_PAUSES, notePause, runningSeconds, type CrawlProgress } from "./progress";

export const POLL_INTERVAL_MS = 700;

export interface CrawlJobStatus {
  jobId: string;
  projectId: string;
  startUrl: string;
  state: string;
  startedAt: number;
  urlCount: number;
  crawlId?: number | null;
  error?: string | null;
}

export interface CrawlViewSummary {
  id: number;
  startUrl: string;
  urlCount: number;
  createdAt: string;
  facets?: JsonRecord;
}

const ZERO: CrawlProgress = { discoveredCount: 0, queuedCount: 0, limit: 0 };

function sameJob(a: CrawlJobStatus | null, b: CrawlJobStatus | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.jobId === b.jobId && a.state === b.state && a.urlCount === b.urlCount &&
    (a.crawlId ?? null) === (b.crawlId ?? null) && (a.error ?? null) === (b.error ?? null)
  );
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function toProgress(r: JsonRecord | null): CrawlProgress {
  return r ? { discoveredCount: num(r.discoveredCount), queuedCount: num(r.queuedCount), limit: num(r.limit) } : ZERO;
}

export function isActive(state: string | undefined): boolean {
  return state === "running" || state === "paused";
}

export interface CrawlRunOptions {
  projectId: string;
  page: number;
  pageSize: number;
  // Called when a finished job's stored crawl should become the selected one.
  onCrawlStored: (crawlId: number) => void;
  setError: (text: string) => void;
}

export function useCrawlRun({ projectId, page, pageSize, onCrawlStored, setError }: CrawlRunOptions) {
  const [job, setJob] = useState<CrawlJobStatus | null>(null);
  const [progress, setProgress] = useState<CrawlProgress>(ZERO);
  const [crawling, setCrawling] = useState(false);
  const [rows, setRows] = useState<JsonRecord[]>([]);
  const [total, setTotal] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  // The counts of the running job's rows (the stored crawl's facets take over once it is stored).
  const [liveFacets, setLiveFacets] = useState<JsonRecord>({});
  const pauses = useRef(NO_PAUSES);
  const handled = useRef("");
  // Counts the starts, and whether one is still being registered: a poll answered before the
  // latest start, or while it is registered, still describes the job before it (a refusal the
  // start cleared would come back above the new crawl).
  const starts = useRef(0);
  const starting = useRef(false);
  const stored = useRef(onCrawlStored);
  const report = useRef(setError);
  stored.current = onCrawlStored;
  report.current = setError;

  useEffect(() => {
    if (projectId === "") return undefined;
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = async () => {
      const startsBefore = starting.current ? -1 : starts.current;
      try {
        const [nextJob, nextProgress] = await Promise.all([
          invoke("get_crawl_job", { projectId }),
          invoke("get_crawl_progress", { projectId }),
        ]);
        if (!current || starting.current || startsBefore !== starts.current) return;
        const status = (nextJob as CrawlJobStatus | null) ?? null;
        if (status) pauses.current = notePause(pauses.current, status.jobId, status.state, Date.now());
        setJob((prev) => (sameJob(prev, status) ? prev : status));
        const p = toProgress(nextProgress);
        setProgress((prev) =>
          prev.discoveredCount === p.discoveredCount && prev.queuedCount === p.queuedCount && prev.limit === p.limit ? prev : p,
        );
        const state = status?.state;
        setCrawling(isActive(state));
        if (state === "running" || state === "paused" || state === "interrupted") {
          const [live, facets] = await Promise.all([
            invoke("get_live_crawl_page", { projectId, offset: (page - 1) * pageSize, limit: pageSize }),
            invoke("get_live_crawl_facets", { projectId }),
          ]);
          if (!current) return;
          setRows(Array.isArray(live.rows) ? (live.rows as JsonRecord[]) : []);
          setTotal(num(live.total));
          const text = JSON.stringify(facets);
          setLiveFacets((prev) => (JSON.stringify(prev) === text ? prev : facets));
        } else if (state === "failed") {
          report.current(status?.error || "Crawl failed");
        } else if ((state === "completed" || state === "stopped") && status && typeof status.crawlId === "number" && status.jobId !== handled.current) {
          handled.current = status.jobId;
          stored.current(status.crawlId);
        }
      } catch (reason) {
        if (current) report.current(messageOf(reason));
      } finally {
        if (current) timer = setTimeout(() => void round(), POLL_INTERVAL_MS);
      }
    };
    void round();
    return () => {
      current = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [projectId, page, pageSize]);

  useEffect(() => {
    if (projectId === "") return undefined;
    let gone = false;
    let unlisten: (() => void) | undefined;
    listen("crawl-job-finished", (event) => {
      if (gone || event.projectId !== projectId) return;
      setCrawling(false);
      if (!event.success) {
        report.current(event.error || "Crawl failed");
        return;
      }
      if (typeof event.crawlId === "number") stored.current(event.crawlId);
    })
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [projectId]);

  const jobId = job?.jobId;
  const startedAt = job?.startedAt;
  const paused = job?.state === "paused";
  useEffect(() => {
    if (!crawling || jobId === undefined || startedAt === undefined) return undefined;
    // Ticks at once when the job pauses or resumes, so the clock stops where the pause began.
    const tick = () => setElapsed(runningSeconds(startedAt, pauses.current, Date.now()));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [crawling, jobId, startedAt, paused]);

  const start = useCallback(
    async (startUrl: string, limit: number, options: JsonRecord) => {
      setCrawling(true);
      setRows([]);
      setTotal(0);
      setElapsed(0);
      setLiveFacets({});
      starts.current += 1;
      starting.current = true;
      report.current("");
      try {
        const id = await invoke("start_crawl_job", { projectId, startUrl, limit, options });
        starting.current = false;
        pauses.current = notePause(pauses.current, id, "running", Date.now());
        setJob({ jobId: id, projectId, startUrl, state: "running", startedAt: Math.floor(Date.now() / 1000), urlCount: 0 });
      } catch (reason) {
        starting.current = false;
        setCrawling(false);
        report.current(messageOf(reason));
      }
    },
    [projectId],
  );

  const control = useCallback(
    async (action: "pause" | "resume" | "stop") => {
      try {
        const next = (await invoke("control_crawl_job", { projectId, action })) as unknown as CrawlJobStatus;
        pauses.current = notePause(pauses.current, next.jobId, next.state, Date.now());
        setJob(next);
        // The clock takes its stopped (or running) value in the same render as the new state, so
        // "Crawl paused" never shows beside the last running second.
        if (typeof next.startedAt === "number") setElapsed(runningSeconds(next.startedAt, pauses.current, Date.now()));
        if (action === "stop") setCrawling(false);
      } catch (reason) {
        report.current(messageOf(reason));
      }
    },
    [projectId],
  );

  const clearTable = useCallback(() => {
    setRows([]);
    setTotal(0);
  }, []);

  return { job, progress, crawling, rows, total, elapsed, liveFacets, start, control, clearTable };
}
