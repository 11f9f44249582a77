// Values the run view derives from the job, its progress and the clock on every render.
export interface CrawlProgress {
  discoveredCount: number;
  queuedCount: number;
  limit: number;
}

export interface DerivedProgress {
  completed: number;
  rate: number;
  etaSeconds: number;
  percent: number;
}

// The core counts distinct URLs waiting. A crawl with a URL limit crawls no more than the limit,
// so what is left of the work (and of the time) is bounded by it too; without that, a crawl of
// 100 URLs on a site of 300 would read 33 % just before it ends.
export function deriveProgress(
  jobUrlCount: number,
  tableTotal: number,
  progress: CrawlProgress,
  elapsedSeconds: number,
): DerivedProgress {
  const completed = jobUrlCount !== 0 ? jobUrlCount : tableTotal;
  const limited = progress.limit > 0;
  const waiting = limited ? Math.min(progress.queuedCount, Math.max(0, progress.limit - completed)) : progress.queuedCount;
  const whole = limited ? Math.min(progress.discoveredCount, progress.limit) : progress.discoveredCount;
  const rate = elapsedSeconds > 0 ? completed / elapsedSeconds : 0;
  const etaSeconds = rate > 0 ? Math.ceil(waiting / rate) : 0;
  const percent = whole > 0 ? Math.min(100, Math.round((completed / whole) * 100)) : 0;
  return { completed, rate, etaSeconds, percent };
}

// The job's pauses as this view has seen them, so that its clock (and with it the rate) stands
// still while the job is paused. A pause that ended before the view opened is not known to it.
export interface PauseClock {
  jobId: string;
  pausedMs: number;
  pausedSince: number | null;
}

export const NO_PAUSES: PauseClock = { jobId: "", pausedMs: 0, pausedSince: null };

// Takes note of the job's state seen at `nowMs`; answers the same object when nothing changed.
export function notePause(clock: PauseClock, jobId: string, state: string | undefined, nowMs: number): PauseClock {
  const paused = state === "paused";
  if (jobId !== clock.jobId) return { jobId, pausedMs: 0, pausedSince: paused ? nowMs : null };
  if (paused && clock.pausedSince === null) return { ...clock, pausedSince: nowMs };
  if (!paused && clock.pausedSince !== null) {
    return { jobId, pausedMs: clock.pausedMs + Math.max(0, nowMs - clock.pausedSince), pausedSince: null };
  }
  return clock;
}

// Whole seconds the job has run since it started (Unix seconds), its pauses left out.
export function runningSeconds(startedAt: number, clock: PauseClock, nowMs: number): number {
  const until = clock.pausedSince ?? nowMs;
  return Math.max(0, Math.floor((until - startedAt * 1000 - clock.pausedMs) / 1000));
}

export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function formatRate(rate: number): string {
  return `${rate.toFixed(2)} URLs/s`;
}

export function formatEta(etaSeconds: number): string {
  return etaSeconds === 0 ? "Calculating ETA…" : `ETA ${clock(etaSeconds)}`;
}

export function formatElapsed(seconds: number): string {
  return `${clock(seconds)} elapsed`;
}

// The stored UTC text ("2026-01-02 10:00:00") read as UTC and shown in local time.
export function localDateTime(utcText: string): string {
  const date = new Date(`${utcText.replace(" ", "T")}Z`);
  return Number.isNaN(date.getTime()) ? utcText : date.toLocaleString();
}
