// The Overview's trend charts, drawn as SVG in fixed view-box units. Every point has a focusable
// hover zone with a spoken label; the active point gets a guide line, dots and a tooltip.
import { Activity, Search } from "lucide-react";
import { useState, type ReactNode } from "react";
import { formatAxisValue, niceCeiling } from "./scale";

export interface SearchConsoleDay {
  date: string;
  clicks: number;
  impressions: number;
  position: number;
}

export interface AnalyticsDay {
  date: string;
  sessions: number;
  engaged: number;
  conversions: number;
}

const finite = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const points = (xs: number[], ys: number[]) => xs.map((x, i) => `${x},${ys[i] ?? 0}`).join(" ");

export function NoChartData({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="overview-no-data">
      {icon}
      <span>{children}</span>
    </div>
  );
}

// One zone per point, as wide as a point's share of the plot and centred on it.
function HoverZones({
  xs,
  top,
  height,
  width,
  labels,
  setActive,
}: {
  xs: number[];
  top: number;
  height: number;
  width: number;
  labels: string[];
  setActive: (i: number | null) => void;
}) {
  const zone = width / Math.max(xs.length, 1);
  return (
    <>
      {xs.map((x, i) => (
        <rect
          key={i}
          className="chart-hover-zone"
          x={x - zone / 2}
          y={top}
          width={zone}
          height={height}
          fill="transparent"
          tabIndex={0}
          role="img"
          aria-label={labels[i]}
          onPointerEnter={() => setActive(i)}
          onFocus={() => setActive(i)}
          onBlur={() => setActive(null)}
        />
      ))}
    </>
  );
}

function Tooltip({ x, y, width, height, radius, lines }: { x: number; y: number; width: number; height: number; radius: number; lines: [number, string][] }) {
  return (
    <g className="chart-tooltip" pointerEvents="none">
      <rect x={x} y={y} width={width} height={height} rx={radius} />
      {lines.map(([ty, t], i) => (
        <text key={i} x={x + (width > 100 ? 13 : 6)} y={ty}>
          {t}
        </text>
      ))}
    </g>
  );
}

// --- Traffic trend: two series on two scales ---

const T = { left: 42, right: 558, top: 20, bottom: 144 } as const;
const T_WIDTH = T.right - T.left;
const T_HEIGHT = T.bottom - T.top;

export function trafficGeometry(first: number[], second: number[]) {
  const n = first.length;
  const s1 = niceCeiling(Math.max(1, ...first));
  const s2 = niceCeiling(Math.max(1, ...second));
  const xs = first.map((_, i) => T.left + (i * T_WIDTH) / Math.max(n - 1, 1));
  const y = (v: number, s: number) => T.bottom - (v / s) * T_HEIGHT;
  return { s1, s2, xs, y1: first.map((v) => y(v, s1)), y2: second.map((v) => y(v, s2)) };
}

export function TrafficTrendChart({ days, ga4Days }: { days: SearchConsoleDay[]; ga4Days: AnalyticsDay[] }) {
  const [active, setActive] = useState<number | null>(null);
  const gsc = days.length > 0;
  const dates = gsc ? days.map((d) => d.date) : ga4Days.map((d) => d.date);
  if (dates.length === 0) {
    return <NoChartData icon={<Activity size={20} aria-hidden="true" />}>Connect Search Console or GA4 to display the 28-day trend.</NoChartData>;
  }
  const first = gsc ? days.map((d) => finite(d.impressions)) : ga4Days.map((d) => finite(d.sessions));
  const second = gsc ? days.map((d) => finite(d.clicks)) : ga4Days.map((d) => finite(d.engaged));
  const g = trafficGeometry(first, second);
  const names = gsc ? ["Impressions", "Clicks"] : ["Organic sessions", "Engaged sessions"];
  const titles = gsc ? ["Impressions", "Clicks"] : ["Sessions", "Engaged"];
  const labels = dates.map((date, i) =>
    gsc ? `${date}: ${first[i]} impressions, ${second[i]} clicks` : `${date}: ${first[i]} sessions, ${second[i]} engaged sessions`,
  );
  const at = active !== null && active < dates.length ? active : null;
  const ax = at !== null ? (g.xs[at] ?? 0) : 0;
  const tipLeft = Math.min(T.right - 184, Math.max(T.left, ax - 92));
  return (
    <div className="overview-chart traffic-trend">
      <div className="chart-legend">
        <span className="chart-legend-item">
          <i className="chart-marker" />
          {names[0]}
        </span>
        <span className="chart-legend-item">
          <i className="chart-marker purple" />
          {names[1]}
        </span>
      </div>
      <svg viewBox="0 0 600 180" role="img" aria-label="Traffic trend with impressions and clicks scales" onPointerLeave={() => setActive(null)}>
        {[0, 0.5, 1].map((f) => {
          const y = T.bottom - f * T_HEIGHT;
          return (
            <g key={f} className="chart-grid">
              <line x1={T.left} x2={T.right} y1={y} y2={y} />
              <text x={4} y={y + 4}>
                {formatAxisValue(g.s1 * f)}
              </text>
              <text x={596} y={y + 4} textAnchor="end">
                {formatAxisValue(g.s2 * f)}
              </text>
            </g>
          );
        })}
        <text className="chart-axis-title" x={4} y={11}>
          {titles[0]}
        </text>
        <text className="chart-axis-title" x={596} y={11} textAnchor="end">
          {titles[1]}
        </text>
        <polyline className="click-line" fill="none" points={points(g.xs, g.y1)} />
        <polyline className="impression-line" fill="none" points={points(g.xs, g.y2)} />
        {at !== null && (
          <g>
            <line className="chart-active-line" x1={ax} x2={ax} y1={T.top} y2={T.bottom} />
            <circle className="chart-active-dot" cx={ax} cy={g.y1[at]} r={4} />
            <circle className="chart-active-dot purple" cx={ax} cy={g.y2[at]} r={4} />
            <Tooltip
              x={tipLeft}
              y={14}
              width={184}
              height={86}
              radius={8}
              lines={[
                [39, dates[at] ?? ""],
                [64, `${gsc ? "Impressions" : "Sessions"}: ${formatAxisValue(first[at] ?? 0)}`],
                [88, `${gsc ? "Clicks" : "Engaged"}: ${formatAxisValue(second[at] ?? 0)}`],
              ]}
            />
          </g>
        )}
        <HoverZones xs={g.xs} top={T.top} height={T_HEIGHT} width={T_WIDTH} labels={labels} setActive={setActive} />
      </svg>
      <div className="chart-dates">
        <span>{dates[0]}</span>
        <span>{dates[Math.floor(dates.length / 2)]}</span>
        <span>{dates[dates.length - 1]}</span>
      </div>
    </div>
  );
}

// --- The small trends: average position and one metric ---

const S = { left: 38, right: 282, top: 12, bottom: 76 } as const;
const S_WIDTH = S.right - S.left;
const S_HEIGHT = S.bottom - S.top;
const smallX = (i: number, n: number) => S.left + (i * S_WIDTH) / Math.max(n - 1, 1);

export function positionY(position: number): number {
  const p = Math.min(100, Math.max(1, position));
  return S.top + ((p - 1) * S_HEIGHT) / 99;
}

export function positionGeometry(days: SearchConsoleDay[]) {
  const drawn = days.filter((d) => Number.isFinite(d.position) && d.position > 0);
  return { drawn, xs: drawn.map((_, i) => smallX(i, drawn.length)), ys: drawn.map((d) => positionY(d.position)) };
}

function SmallChart({
  label,
  legend,
  grid,
  xs,
  ys,
  dates,
  zoneLabels,
  tooltip,
}: {
  label: string;
  legend: ReactNode;
  grid: [number, string][];
  xs: number[];
  ys: number[];
  dates: string[];
  zoneLabels: string[];
  tooltip: { width: number; maxLeft: number; half: number; text: (i: number) => string };
}) {
  const [active, setActive] = useState<number | null>(null);
  const at = active !== null && active < xs.length ? active : null;
  const ax = at !== null ? (xs[at] ?? 0) : 0;
  const ay = at !== null ? (ys[at] ?? 0) : 0;
  const left = Math.min(tooltip.maxLeft, Math.max(40, ax - tooltip.half));
  return (
    <div className="overview-chart small-trend">
      <div className="chart-legend">{legend}</div>
      <svg viewBox="0 0 288 92" role="img" aria-label={label} onPointerLeave={() => setActive(null)}>
        {grid.map(([y, t]) => (
          <g key={y} className="chart-grid">
            <line x1={S.left} x2={S.right} y1={y} y2={y} />
            <text x={3} y={y + 3}>
              {t}
            </text>
          </g>
        ))}
        <polyline className="click-line" fill="none" points={points(xs, ys)} />
        {at !== null && (
          <g>
            <line className="chart-active-line" x1={ax} x2={ax} y1={S.top} y2={S.bottom} />
            <circle className="chart-active-dot" cx={ax} cy={ay} r={4} />
            <Tooltip
              x={left}
              y={Math.max(4, ay - 38)}
              width={tooltip.width}
              height={31}
              radius={5}
              lines={[
                [Math.max(16, ay - 25), dates[at] ?? ""],
                [Math.max(29, ay - 12), tooltip.text(at)],
              ]}
            />
          </g>
        )}
        <HoverZones xs={xs} top={S.top} height={S_HEIGHT} width={S_WIDTH} labels={zoneLabels} setActive={setActive} />
      </svg>
      <div className="chart-dates">
        <span>{dates[0]}</span>
        <span>{dates[dates.length - 1]}</span>
      </div>
    </div>
  );
}

export function PositionTrendChart({ days }: { days: SearchConsoleDay[] }) {
  const { drawn, xs, ys } = positionGeometry(days);
  if (drawn.length === 0) return <NoChartData icon={<Search size={20} aria-hidden="true" />}>No position trend available.</NoChartData>;
  const dates = drawn.map((d) => d.date);
  return (
    <SmallChart
      label="Average Google position from 1 to 100; position 1 is at the top"
      legend={
        <span className="chart-legend-item">
          Average position <small>1 is best</small>
        </span>
      }
      grid={[1, 25, 50, 75, 100].map((p) => [positionY(p), String(p)])}
      xs={xs}
      ys={ys}
      dates={dates}
      zoneLabels={drawn.map((d) => `${d.date}: average position ${d.position.toFixed(1)}`)}
      tooltip={{ width: 84, maxLeft: 198, half: 42, text: (i) => `Position: ${(drawn[i]?.position ?? 0).toFixed(1)}` }}
    />
  );
}

export function metricGeometry(values: number[]) {
  const s = niceCeiling(Math.max(1, ...values));
  return { s, xs: values.map((_, i) => smallX(i, values.length)), ys: values.map((v) => S.bottom - (v * S_HEIGHT) / s) };
}

export function MetricTrendChart({ days, metric }: { days: SearchConsoleDay[]; metric: "clicks" | "impressions" }) {
  if (days.length === 0) return <NoChartData icon={<Search size={20} aria-hidden="true" />}>No trend data available.</NoChartData>;
  const values = days.map((d) => Math.max(0, finite(d[metric])));
  const { s, xs, ys } = metricGeometry(values);
  const legend = metric === "clicks" ? "Organic clicks" : "Impressions";
  const total = values.reduce((sum, v) => sum + v, 0);
  const name = metric === "clicks" ? "Clicks" : "Impressions";
  return (
    <SmallChart
      label={`${legend} trend from 0 to ${s}`}
      legend={
        <span className="chart-legend-item">
          {legend} <small>Total: {formatAxisValue(total)}</small>
        </span>
      }
      grid={[0, 0.25, 0.5, 0.75, 1].map((f) => [S.bottom - f * S_HEIGHT, formatAxisValue(s * f)])}
      xs={xs}
      ys={ys}
      dates={days.map((d) => d.date)}
      zoneLabels={days.map((d, i) => `${d.date}: ${values[i]} ${metric}`)}
      tooltip={{ width: 88, maxLeft: 194, half: 44, text: (i) => `${name}: ${formatAxisValue(values[i] ?? 0)}` }}
    />
  );
}
