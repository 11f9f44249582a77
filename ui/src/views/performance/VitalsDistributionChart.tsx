import { useState } from "react";
import { vitalValue, type LighthouseResult } from "../lighthouse/lighthouse";
import {
  CHART_METRICS,
  PLOT,
  drawable,
  legendNote,
  linePieces,
  pageTypeOf,
  shortPath,
  tooltipLeft,
  xAt,
  yAt,
} from "./performance";

const secondsText = (r: LighthouseResult) => (vitalValue(r, "lcp") / 1000).toFixed(2);
const inpDrawable = (r: LighthouseResult) => drawable("inp", vitalValue(r, "inp"));

function zoneLabel(r: LighthouseResult): string {
  const inp = inpDrawable(r) ? `${Math.round(vitalValue(r, "inp"))} milliseconds` : "no lab data";
  return `${r.url}: LCP ${secondsText(r)} seconds, INP ${inp}, CLS ${vitalValue(r, "cls").toFixed(3)}`;
}

// Each vital as its ratio to its threshold, one column per tested page; every page is a
// focusable zone whose values appear in a tooltip on hover or focus.
export function VitalsDistributionChart({ results }: { results: readonly LighthouseResult[] }) {
  const [active, setActive] = useState<number | null>(null);
  if (results.length === 0) return <p className="performance-empty">Run a test to build the aggregated distribution chart.</p>;
  const n = results.length;
  const at = active !== null && active < n ? active : null;
  const activeResult = at === null ? undefined : results[at];
  const zoneWidth = Math.max(10, PLOT.width / n);
  const notes = CHART_METRICS.map((m) => legendNote(results, m));
  const every = Math.max(1, Math.ceil(n / 12));
  const first = results[0]!;
  const last = results[n - 1]!;

  return (
    <div className="vitals-chart">
      <svg viewBox="0 0 660 145" role="img" aria-label={`Aggregated Core Web Vitals chart for ${n} tested URLs`}>
        <text x={4} y={10} className="vitals-axis-title">
          CWV threshold
        </text>
        {[0, 1, 2].map((ratio) => (
          <g key={ratio} className="vitals-grid">
            <line x1={PLOT.left} x2={PLOT.right} y1={yAt(ratio)} y2={yAt(ratio)} />
            <text x={4} y={yAt(ratio) + 3}>{`${ratio}×`}</text>
          </g>
        ))}
        {CHART_METRICS.map((m, mi) => (
          <g key={m.key} className={`vitals-series ${m.key}`}>
            {linePieces(results, m).map((piece, pi) => (
              <polyline key={pi} className={`${m.key}-line`} fill="none" points={piece.map((p) => `${p.x},${p.y}`).join(" ")} />
            ))}
            {notes[mi]?.kind === "flat"
              ? results.map((r, i) => {
                  const v = vitalValue(r, m.key);
                  if ((i % every !== 0 && i !== n - 1) || !drawable(m.key, v)) return null;
                  return <circle key={i} className={`${m.key}-dot`} r={2.4} cx={xAt(i, n)} cy={yAt(v / m.threshold)} />;
                })
              : null}
          </g>
        ))}
        {activeResult && at !== null ? (
          <g className="vitals-active">
            <line className="vitals-cursor" x1={xAt(at, n)} x2={xAt(at, n)} y1={PLOT.top} y2={PLOT.bottom} />
            {CHART_METRICS.map((m) => {
              const v = vitalValue(activeResult, m.key);
              return drawable(m.key, v) ? <circle key={m.key} className={`${m.key}-dot`} r={4} cx={xAt(at, n)} cy={yAt(v / m.threshold)} /> : null;
            })}
            <g className="vitals-tooltip" transform={`translate(${tooltipLeft(xAt(at, n))} 20)`}>
              <rect width={264} height={74} rx={7} />
              <text x={10} y={17} className="vitals-tooltip-title">
                {shortPath(activeResult.url)}
              </text>
              <text x={10} y={35}>{`LCP: ${secondsText(activeResult)} s`}</text>
              <text x={10} y={51}>{inpDrawable(activeResult) ? `INP: ${Math.round(vitalValue(activeResult, "inp"))} ms` : "INP: No lab data"}</text>
              <text x={10} y={67}>{`CLS: ${vitalValue(activeResult, "cls").toFixed(3)}`}</text>
            </g>
          </g>
        ) : null}
        {results.map((r, i) => (
          <rect
            key={i}
            className="vitals-zone"
            x={xAt(i, n) - zoneWidth / 2}
            y={PLOT.top}
            width={zoneWidth}
            height={PLOT.height}
            tabIndex={0}
            role="button"
            aria-label={zoneLabel(r)}
            onMouseEnter={() => setActive(i)}
            onMouseLeave={() => setActive(null)}
            onFocus={() => setActive(i)}
            onBlur={() => setActive(null)}
          />
        ))}
      </svg>
      <ul className="vitals-legend">
        {CHART_METRICS.map((m, mi) => {
          const note = notes[mi];
          return (
            <li key={m.key} className={`vitals-legend-item ${m.key}${note ? ` ${note.kind}` : ""}`}>
              <span className="vitals-swatch" aria-hidden="true" />
              {m.label}
              {note ? <small>{note.text}</small> : null}
            </li>
          );
        })}
      </ul>
      <div className="vitals-foot">
        <span>{n === 1 ? "Selected test" : pageTypeOf(first.url)}</span>
        <span>
          {`${n} tested URL${n === 1 ? "" : "s"}`}
          {" · aggregated CWV threshold ratio"}
        </span>
        <span>{n === 1 ? new Date(first.runAt ? first.runAt : Date.now()).toLocaleDateString() : pageTypeOf(last.url)}</span>
      </div>
    </div>
  );
}
