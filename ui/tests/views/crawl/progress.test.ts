import { expect, it } from "vitest";
import { deriveProgress, formatElapsed, formatEta, formatRate } from "../../../src/views/crawl/progress";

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
