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

export function deriveProgress(
  jobUrlCount: number,
  tableTotal: number,
  progress: CrawlProgress,
  elapsedSeconds: number,
): DerivedProgress {
  const completed = jobUrlCount !== 0 ? jobUrlCount : tableTotal;
  const rate = elapsedSeconds > 0 ? completed / elapsedSeconds : 0;
  const etaSeconds = rate > 0 ? Math.ceil(progress.queuedCount / rate) : 0;
  const percent =
    progress.discoveredCount > 0 ? Math.min(100, Math.round((completed / progress.discoveredCount) * 100)) : 0;
  return { completed, rate, etaSeconds, percent };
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
