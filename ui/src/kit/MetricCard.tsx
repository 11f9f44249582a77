import type { ReactNode } from "react";

export interface MetricCardProps {
  label: ReactNode;
  value: ReactNode;
  suffix?: ReactNode;
  delta?: ReactNode;
  icon?: ReactNode;
  warning?: boolean;
  graph?: "up" | "mid" | "high" | "down";
  // The figures the mini graph draws, oldest first; without them the card draws no graph.
  series?: readonly number[];
}

// A change worth a mark: something to say, and not a zero.
const hasDelta = (delta: ReactNode): boolean => delta !== undefined && delta !== null && delta !== "" && delta !== 0 && delta !== false;

export function MetricCard({ label, value, suffix, delta, icon, warning = false, graph = "mid", series }: MetricCardProps) {
  const bars = series && series.length > 0 ? series : null;
  const top = bars ? Math.max(...bars.map((v) => Math.abs(v))) : 0;
  return (
    <div className={`metric-card${warning ? " is-warning" : ""}`}>
      <div className="metric-label">
        {icon}
        <span>{label}</span>
      </div>
      <div className="metric-value">
        {value}
        {suffix !== undefined && <small>{suffix}</small>}
      </div>
      {(warning || hasDelta(delta)) && (
        <div className="metric-delta">
          {warning ? "!" : "↗"} {delta}
        </div>
      )}
      {bars && (
        <div className={`metric-graph graph-${graph}`} aria-hidden="true">
          {bars.map((v, i) => (
            <span key={i} style={{ height: `${top > 0 ? Math.max(4, (100 * Math.abs(v)) / top) : 4}%` }} />
          ))}
        </div>
      )}
    </div>
  );
}

export interface ScoreLineProps {
  label: ReactNode;
  value: number;
}

export function ScoreLine({ label, value }: ScoreLineProps) {
  const width = `${Math.max(0, Math.min(100, value))}%`;
  return (
    <div className="score-line">
      <span className="score-label">{label}</span>
      <strong>{value}%</strong>
      <div className="score-bar">
        <span style={{ width }} />
      </div>
    </div>
  );
}
