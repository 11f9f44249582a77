import { useId, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";

export interface ChartPoint {
  x: number;
  y: number;
}

export interface ChartSeries {
  // The polyline's class, which sets its colour.
  className: string;
  label: string;
  points: readonly ChartPoint[];
}

export interface LineChartProps {
  // The view box; the drawing is stretched to the chart's box.
  width: number;
  height: number;
  series: readonly ChartSeries[];
  // Horizontal grid lines: their y and the x range they span.
  grid?: { ys: readonly number[]; from: number; to: number };
  ariaLabel: string;
  // The tooltip of the i-th position along the x axis (the same index in every series).
  tooltip: (index: number) => ReactNode;
  className?: string;
}

// Lines of points in view-box units, drawn as SVG. The chart is one tab stop: the arrow keys
// (and the pointer) move a marker along the points, whose tooltip is also announced. Markers
// and the tooltip are laid over the SVG in percentages, so a stretched drawing does not squash
// them.
export function LineChart({ width, height, series, grid, ariaLabel, tooltip, className }: LineChartProps) {
  const [active, setActive] = useState<number | null>(null);
  const tipId = useId();
  const count = Math.max(0, ...series.map((s) => s.points.length));
  const guide = series[0]?.points;
  const at = active !== null && active < count ? active : null;

  const move = (event: KeyboardEvent) => {
    if (count === 0) return;
    const current = at ?? count - 1;
    let next: number | null = null;
    if (event.key === "ArrowLeft") next = Math.max(0, current - 1);
    else if (event.key === "ArrowRight") next = Math.min(count - 1, current + 1);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = count - 1;
    else if (event.key === "Escape") next = null;
    else return;
    event.preventDefault();
    setActive(next);
  };

  const point = (event: MouseEvent<HTMLDivElement>) => {
    if (!guide || guide.length === 0) return;
    const box = event.currentTarget.getBoundingClientRect();
    const x = box.width > 0 ? ((event.clientX - box.left) / box.width) * width : 0;
    let best = 0;
    guide.forEach((p, i) => {
      if (Math.abs(p.x - x) < Math.abs((guide[best]?.x ?? 0) - x)) best = i;
    });
    setActive(best);
  };

  const pct = (p: ChartPoint) => ({ left: `${(p.x / width) * 100}%`, top: `${(p.y / height) * 100}%` });
  const anchor = at !== null ? guide?.[at] : undefined;

  return (
    <div
      className={`line-chart${className ? ` ${className}` : ""}`}
      tabIndex={0}
      role="group"
      aria-label={ariaLabel}
      aria-describedby={at !== null ? tipId : undefined}
      onKeyDown={move}
      onFocus={() => setActive((a) => a ?? (count > 0 ? count - 1 : null))}
      onBlur={() => setActive(null)}
      onMouseMove={point}
      onMouseLeave={() => setActive(null)}
    >
      <svg viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="none" aria-hidden="true">
        {grid?.ys.map((y) => <line key={y} className="grid-line" x1={grid.from} x2={grid.to} y1={y} y2={y} />)}
        {series.map((s) => (
          <polyline key={s.className} className={s.className} fill="none" points={s.points.map((p) => `${p.x},${p.y}`).join(" ")} />
        ))}
      </svg>
      {at !== null
        ? series.map((s) => {
            const p = s.points[at];
            return p ? <span key={s.className} className={`line-chart-marker ${s.className}`} style={pct(p)} aria-hidden="true" /> : null;
          })
        : null}
      {at !== null && anchor ? (
        <div id={tipId} className={`line-chart-tooltip${anchor.x > width / 2 ? " is-left" : ""}`} style={{ left: pct(anchor).left }} role="status">
          {tooltip(at)}
        </div>
      ) : null}
    </div>
  );
}
