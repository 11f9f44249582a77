// How the observed query/page positions spread over five buckets; a bucket opens its rows.
import { ArrowRight } from "lucide-react";

export interface SearchConsoleObservation {
  keys: string[];
  clicks: number;
  impressions: number;
  ctr: number;
  position: number;
}

export const POSITION_BUCKETS = [
  { label: "Top 3", min: 0, max: 3 },
  { label: "Positions 4–10", min: 4, max: 10 },
  { label: "Positions 11–20", min: 11, max: 20 },
  { label: "Positions 21–50", min: 21, max: 50 },
  { label: "Positions 51–100", min: 51, max: 100 },
] as const;

// Each bucket takes the positions above the previous bucket's max up to its own, so 3.2 falls
// into "4–10"; above 100 is in none.
export function bucketCounts(rows: readonly SearchConsoleObservation[]): number[] {
  return POSITION_BUCKETS.map((bucket, i) => {
    const floor = i === 0 ? -Infinity : (POSITION_BUCKETS[i - 1]?.max ?? 0);
    return rows.filter((r) => r.position > floor && r.position <= bucket.max).length;
  });
}

// `unavailable`: why there are no observations (a provider not set up); the counts then read
// "—", since 0 would claim a measurement.
export function PositionDistribution({
  rows,
  onOpen,
  unavailable,
}: {
  rows: SearchConsoleObservation[];
  onOpen: (min: number, max: number, label: string) => void;
  unavailable?: string;
}) {
  const counts = bucketCounts(rows);
  const largest = Math.max(1, ...counts);
  const mean = rows.length > 0 ? (rows.reduce((sum, r) => sum + r.position, 0) / rows.length).toFixed(1) : "—";
  return (
    <div className="position-distribution">
      <div className="position-distribution-summary">
        <span>Average observed position</span>
        <strong>{mean}</strong>
        <small>{unavailable ?? (rows.length > 0 ? `${rows.length} query/page observations` : "Connect GSC")}</small>
      </div>
      <div className="position-distribution-buckets">
        {POSITION_BUCKETS.map((bucket, i) => (
          <button
            key={bucket.label}
            type="button"
            className="position-bucket"
            disabled={unavailable !== undefined}
            onClick={() => onOpen(bucket.min, bucket.max, bucket.label)}
          >
            <span className="position-bucket-label">{bucket.label}</span>
            <span className="position-bucket-track">
              <span className="position-bucket-bar" style={{ width: `${(100 * (counts[i] ?? 0)) / largest}%` }} />
            </span>
            <span className="position-bucket-count">{unavailable !== undefined ? "—" : counts[i]}</span>
            <ArrowRight size={14} aria-hidden="true" />
          </button>
        ))}
      </div>
    </div>
  );
}
