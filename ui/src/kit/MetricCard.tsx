import type { ReactNode } from "react";

export interface MetricCardProps {
  label: ReactNode;
  value: ReactNode;
  suffix?: ReactNode;
  delta?: ReactNode;
  icon?: ReactNode;
  warning?: boolean;
  graph?: "up" | "mid" | "high" | "down";
}

export function MetricCard({ label, value, suffix, delta, icon, warning = false, graph = "mid" }: MetricCardProps) {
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
      <div className="metric-delta">
        {warning ? "!" : "↗"} {delta}
      </div>
      <div className={`metric-graph graph-${graph}`} aria-hidden="true">
        {Array.from({ length: 7 }, (_, i) => (
          <span key={i} />
        ))}
      </div>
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
