// Axis helpers of the hand-built charts.

// The round number (1, 2 or 5 times a power of ten) at or above `value`, so a scale ends on a
// figure a reader can take in at a glance.
export function niceCeiling(value: number): number {
  if (!(value > 0)) return 1;
  const m = 10 ** Math.floor(Math.log10(value));
  const r = value / m;
  if (r <= 1) return m;
  if (r <= 2) return 2 * m;
  if (r <= 5) return 5 * m;
  return 10 * m;
}

// The locale's number format with at most one fraction digit; compact ("12K") from 10,000 on,
// where full figures would crowd an axis.
export function formatAxisValue(value: number): string {
  return new Intl.NumberFormat(undefined, {
    maximumFractionDigits: 1,
    notation: Math.abs(value) >= 10_000 ? "compact" : "standard",
  }).format(value);
}
