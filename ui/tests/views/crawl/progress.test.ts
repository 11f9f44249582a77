import { expect, it } from "vitest";
import { deriveProgress, formatElapsed, formatEta, formatRate, NO_PAUSES, notePause, runningSeconds } from "../../../src/views/crawl/progress";

it.each([
  // urlCount, table total, discovered, queued, elapsed -> rate, eta, percent
  [20, 0, 50, 30, 10, "2.00 URLs/s", "ETA 0:15", 40],
  [0, 20, 50, 30, 10, "2.00 URLs/s", "ETA 0:15", 40],
  [20, 0, 0, 30, 10, "2.00 URLs/s", "ETA 0:15", 0],
  [5, 0, 10, 0, 0, "0.00 URLs/s", "Calculating ETA…", 50],
  [3, 0, 1000, 1000, 7, "0.43 URLs/s", "ETA 38:54", 0],
  [120, 0, 100, 0, 60, "2.00 URLs/s", "Calculating ETA…", 100],
])("urlCount %i, total %i, discovered %i, queued %i, %i s", (urlCount, total, discovered, queued, elapsed, rate, eta, percent) => {
  const d = deriveProgress(urlCount, total, { discoveredCount: discovered, queuedCount: queued, limit: 0 }, elapsed);
  expect(formatRate(d.rate)).toBe(rate);
  expect(formatEta(d.etaSeconds)).toBe(eta);
  expect(d.percent).toBe(percent);
});

it.each([
  [0, "0:00 elapsed"],
  [65, "1:05 elapsed"],
  [3600, "60:00 elapsed"],
])("elapsed %i", (s, shown) => {
  expect(formatElapsed(s)).toBe(shown);
});

it.each([
  // A URL limit bounds what is left: 60 of a limit of 100 done, 240 distinct URLs waiting.
  // urlCount, discovered, queued, limit, elapsed -> eta, percent
  [60, 300, 240, 100, 30, "ETA 0:20", 60],
  [100, 300, 200, 100, 50, "Calculating ETA…", 100],
  // Fewer waiting than the limit leaves: the queue decides.
  [60, 70, 10, 100, 30, "ETA 0:05", 86],
  [20, 50, 30, 0, 10, "ETA 0:15", 40],
])("urlCount %i, discovered %i, queued %i, limit %i, %i s", (urlCount, discovered, queued, limit, elapsed, eta, percent) => {
  const d = deriveProgress(urlCount, 0, { discoveredCount: discovered, queuedCount: queued, limit }, elapsed);
  expect(formatEta(d.etaSeconds)).toBe(eta);
  expect(d.percent).toBe(percent);
});

it("stops the clock while the job is paused and leaves the pause out once it resumes", () => {
  const started = 1000; // Unix seconds
  const at = (s: number) => (started + s) * 1000;
  let clock = notePause(NO_PAUSES, "crawl-1", "running", at(0));
  expect(runningSeconds(started, clock, at(10))).toBe(10);
  clock = notePause(clock, "crawl-1", "paused", at(12));
  expect(notePause(clock, "crawl-1", "paused", at(20))).toBe(clock); // seen again: unchanged
  expect(runningSeconds(started, clock, at(40))).toBe(12);
  clock = notePause(clock, "crawl-1", "running", at(42));
  expect(runningSeconds(started, clock, at(50))).toBe(20);
  // A second pause adds to the first.
  clock = notePause(clock, "crawl-1", "paused", at(55));
  clock = notePause(clock, "crawl-1", "running", at(65));
  expect(runningSeconds(started, clock, at(70))).toBe(30);
  // Another job starts with no pauses; one first seen paused stands from that moment.
  expect(runningSeconds(started, notePause(clock, "crawl-2", "running", at(70)), at(80))).toBe(80);
  const seenPaused = notePause(clock, "crawl-3", "paused", at(90));
  expect(runningSeconds(started, seenPaused, at(200))).toBe(90);
});
