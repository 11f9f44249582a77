// The crawl graph: nodes are buttons (a person can tab to and choose each), the edges are drawn
// on a canvas beneath them, and the force layout comes from a worker.
import { ExternalLink, Network } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Select } from "../../kit";
import {
  FORCE_CAP,
  colourClass,
  columnLayout,
  columnOf,
  directoryChips,
  emptyRanked,
  foldPages,
  graphMl,
  graphSummary,
  isOrphan,
  visibleCount,
  matchingPages,
  visibleEdges,
  type ColourMode,
  type CrawlGraph,
  type GraphLayout,
  type RankedGraph,
} from "./graph";
import { browserDownload } from "./tools";
import { useForceLayout } from "./useForceLayout";

export interface GraphSettings {
  filter: string;
  layout: GraphLayout;
  colourMode: ColourMode;
  nodeLimit: string;
  selectedUrl: string;
}

interface Props {
  graph: CrawlGraph;
  settings: GraphSettings;
  onChange: (next: Partial<GraphSettings>) => void;
}

const LAYOUTS = [
  { value: "crawl-depth", label: "Crawl depth layout" },
  { value: "directory-tree", label: "Directory tree layout" },
  { value: "force", label: "Force-directed layout" },
];
const COLOURS = [
  { value: "status", label: "Color by status" },
  { value: "depth", label: "Color by depth" },
  { value: "inlinks", label: "Color by inlinks" },
  { value: "directory", label: "Color by directory" },
];
const LIMITS = [100, 250, 500, 1000, 2000, 5000].map((n) => ({ value: String(n), label: `${n.toLocaleString("en-US")} visible nodes` }));

// Pages ranked per slice when a filter runs over a large crawl, and nodes added per slice on
// the first render: each slice is one short task, and the page answers between them.
const RANK_SLICE = 4000;
const NODE_SLICE = 400;

const nextTask = (run: () => void): (() => void) => {
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
};

// The ranking for the filter. Without a filter it was folded while the crawl was read; with one,
// a large crawl is folded a slice at a time and the last finished ranking shows meanwhile.
function useRanked(graph: CrawlGraph, filter: string): RankedGraph {
  const small = filter === "" || graph.pages.length <= RANK_SLICE;
  const direct = useMemo(
    () => (filter === "" ? graph.ranked : small ? foldPages(emptyRanked(), graph.pages, filter) : null),
    [graph, filter, small],
  );
  const [folded, setFolded] = useState<RankedGraph>(graph.ranked);
  useEffect(() => {
    if (direct) {
      setFolded(direct);
      return;
    }
    let ranked = emptyRanked();
    let at = 0;
    let cancel = (): void => undefined;
    const step = () => {
      ranked = foldPages(ranked, graph.pages.slice(at, at + RANK_SLICE), filter);
      at += RANK_SLICE;
      if (at >= graph.pages.length) setFolded(ranked);
      else cancel = nextTask(step);
    };
    cancel = nextTask(step);
    return () => cancel();
  }, [graph, filter, direct]);
  return direct ?? folded;
}

// How many of `total` nodes to render: the first slice at once, then a slice per task.
function useStagedCount(total: number, key: unknown): number {
  const [staged, setStaged] = useState({ key, shown: Math.min(total, NODE_SLICE) });
  const shown = staged.key === key ? Math.min(staged.shown, total) : Math.min(total, NODE_SLICE);
  useEffect(() => {
    if (staged.key !== key) {
      setStaged({ key, shown: Math.min(total, NODE_SLICE) });
      return;
    }
    if (shown >= total) return;
    return nextTask(() => setStaged({ key, shown: Math.min(total, shown + NODE_SLICE) }));
  }, [key, total, shown, staged.key]);
  return shown;
}

export function GraphTab({ graph, settings, onChange }: Props) {
  const { filter, layout, colourMode, nodeLimit, selectedUrl } = settings;
  const ranked = useRanked(graph, filter);
  const matchingCount = ranked.matching;
  const count = visibleCount(matchingCount, nodeLimit, layout);
  const visible = useMemo(() => ranked.top.slice(0, count), [ranked, count]);
  const forcePoints = useForceLayout(visible, layout === "force");
  const points = useMemo(() => (layout === "force" ? forcePoints : columnLayout(visible, layout)), [layout, forcePoints, visible]);
  const shown = useStagedCount(points ? visible.length : 0, points);
  const edges = useMemo(() => visibleEdges(visible), [visible]);
  const summary = graphSummary(visible, edges.length);
  const chips = useMemo(() => directoryChips(visible), [visible]);
  const selected = visible.find((p) => p.url === selectedUrl) ?? null;

  const width = Math.max(1100, ...(points ?? []).map((p) => p.x + 180));
  const height = Math.max(620, ...(points ?? []).map((p) => p.y + 80));
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const context = canvas.current?.getContext?.("2d");
    if (!context || !points) return;
    context.clearRect(0, 0, width, height);
    context.strokeStyle = "rgba(37, 229, 154, 0.22)";
    context.lineWidth = 1;
    context.beginPath();
    for (const edge of edges) {
      const a = points[edge.from];
      const b = points[edge.to];
      if (!a || !b) continue;
      context.moveTo(a.x + 11, a.y + 11);
      context.lineTo(b.x + 11, b.y + 11);
    }
    context.stroke();
  }, [points, edges, width, height]);

  return (
    <section className="panel toolbench-panel toolbench-graph" aria-label="Crawl graph">
      <div className="toolbench-graph-head">
        <div>
          <h2>Crawl graph</h2>
          <p className="toolbench-hint">Depth and internal links from the latest crawl.</p>
        </div>
        <Network size={26} aria-hidden="true" />
      </div>
      <div className="toolbench-graph-toolbar">
        <input
          type="search"
          className="input"
          aria-label="Filter graph by URL or title"
          placeholder="Filter graph by URL or title"
          value={filter}
          onChange={(event) => onChange({ filter: event.target.value })}
        />
        <Select ariaLabel="Graph layout" value={layout} options={LAYOUTS} onChange={(v) => onChange({ layout: v as GraphLayout })} />
        <Select ariaLabel="Graph color mode" value={colourMode} options={COLOURS} onChange={(v) => onChange({ colourMode: v as ColourMode })} />
        <Select ariaLabel="Visible graph node limit" value={nodeLimit} options={LIMITS} onChange={(v) => onChange({ nodeLimit: v })} />
        <button
          type="button"
          className="button-secondary"
          disabled={matchingCount === 0}
          onClick={() => browserDownload(graphMl(matchingPages(graph.pages, filter)), "crawl-graph.graphml", "application/graphml+xml")}
        >
          Export full GraphML
        </button>
      </div>
      <div className="toolbench-graph-summary">
        <span>
          {visible.length} of {matchingCount} visible nodes
        </span>
        <span>{summary.edges} visible edges</span>
        <span>{summary.maxDepth} max depth</span>
        <span>{summary.orphans} potential orphans</span>
      </div>
      {layout === "force" && Number(nodeLimit) > FORCE_CAP && (
        <p className="toolbench-note" role="status">
          Force-directed rendering is capped at 500 visible nodes to keep interaction responsive. Full GraphML still contains all{" "}
          {matchingCount} matching pages.
        </p>
      )}
      <div className="toolbench-chips" role="group" aria-label="Largest directory clusters">
        {chips.map((chip, i) => (
          <span key={chip.key} className={`toolbench-chip graph-cluster-${i % 6}`}>
            {chip.key} {chip.count} URLs{chip.issues > 0 ? ` · ${chip.issues} issues` : ""}
          </span>
        ))}
      </div>
      <div className="toolbench-graph-scroll">
        <div className="toolbench-graph-stage" style={{ width, height }}>
          <canvas ref={canvas} width={width} height={height} role="img" aria-label={`${visible.length} pages and ${edges.length} internal links`} />
          {points &&
            visible.slice(0, shown).map((page, i) => {
              const point = points[i];
              if (!point) return null;
              const column = columnOf(page, layout);
              const level = layout === "directory-tree" ? `Directory level ${column}` : `Depth ${page.depth}`;
              const classes = ["graph-node", colourClass(page, colourMode), isOrphan(page) ? "orphan" : "", page.url === selectedUrl ? "selected" : ""];
              return (
                <button
                  type="button"
                  key={`${i}:${page.url}`}
                  className={classes.filter(Boolean).join(" ")}
                  style={{ left: point.x, top: point.y }}
                  title={`${page.url}\n${level} · ${page.inlinks} inlinks`}
                  aria-label={`Node ${i + 1}: ${page.title || page.url}`}
                  onClick={() => onChange({ selectedUrl: page.url })}
                >
                  {i + 1}
                </button>
              );
            })}
        </div>
      </div>
      {selected && (
        <div className="toolbench-node-details" aria-label="Selected node">
          <strong>{selected.title || "Untitled page"}</strong>
          <a href={selected.url} target="_blank" rel="noreferrer noopener">
            {selected.url} <ExternalLink size={12} aria-hidden="true" />
          </a>
          <span>
            Status {selected.status} · depth {selected.depth} · {selected.inlinks} inlinks · {selected.outgoingUrls.length} outlinks
          </span>
        </div>
      )}
    </section>
  );
}
