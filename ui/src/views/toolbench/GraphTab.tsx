// The crawl graph: nodes are buttons (a person can tab to and choose each), the edges are drawn
// on a canvas beneath them, and the force layout comes from a worker.
import { ExternalLink, Network } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Select } from "../../kit";
import {
  FORCE_CAP,
  colourClass,
  columnLayout,
  columnOf,
  directoryChips,
  emptyRanked,
  foldPages,
  graphMlParts,
  graphSummary,
  isOrphan,
  visibleCount,
  visibleEdges,
  type ColourMode,
  type CrawlGraph,
  type GraphLayout,
  type GraphPage,
  type Edge,
  type Point,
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

// The edges are drawn only where the scroll box shows the stage: a canvas as large as the stage
// (thousands of pixels tall with a few thousand nodes in one column) costs the page hundreds of
// milliseconds to clear and to paint. The canvas covers the visible part, follows the scroll and
// draws the edges that cross it, each where it lies on the stage.
function useEdgeCanvas(
  scroll: RefObject<HTMLDivElement | null>,
  canvas: RefObject<HTMLCanvasElement | null>,
  points: Point[] | null,
  edges: readonly Edge[],
  width: number,
  height: number,
): void {
  const draw = useRef<() => void>(() => undefined);
  draw.current = () => {
    const box = scroll.current;
    const element = canvas.current;
    const context = element?.getContext?.("2d");
    if (!box || !element || !context || !points) return;
    const left = Math.min(box.scrollLeft, Math.max(0, width - 1));
    const top = Math.min(box.scrollTop, Math.max(0, height - 1));
    const w = Math.max(1, Math.min(box.clientWidth || width, width - left));
    const h = Math.max(1, Math.min(box.clientHeight || height, height - top));
    if (element.width !== w) element.width = w;
    if (element.height !== h) element.height = h;
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    context.setTransform(1, 0, 0, 1, -left, -top);
    context.clearRect(left, top, w, h);
    context.strokeStyle = "rgba(37, 229, 154, 0.22)";
    context.lineWidth = 1;
    context.beginPath();
    const right = left + w;
    const bottom = top + h;
    for (const edge of edges) {
      const a = points[edge.from];
      const b = points[edge.to];
      if (!a || !b) continue;
      const ax = a.x + 11;
      const ay = a.y + 11;
      const bx = b.x + 11;
      const by = b.y + 11;
      if (Math.max(ax, bx) < left || Math.min(ax, bx) > right || Math.max(ay, by) < top || Math.min(ay, by) > bottom) continue;
      context.moveTo(ax, ay);
      context.lineTo(bx, by);
    }
    context.stroke();
  };
  useEffect(() => draw.current(), [points, edges, width, height]);
  useEffect(() => {
    const box = scroll.current;
    if (!box) return;
    let frame = 0;
    const schedule = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        draw.current();
      });
    };
    box.addEventListener("scroll", schedule, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    resize?.observe(box);
    return () => {
      box.removeEventListener("scroll", schedule);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [scroll]);
}

interface NodeSliceProps {
  pages: readonly GraphPage[];
  points: readonly Point[];
  // The 0-based index of the slice's first node among the visible ones.
  from: number;
  layout: GraphLayout;
  colourMode: ColourMode;
  // The chosen URL when a page of this slice has it, else empty: choosing a node draws again
  // only the slices it leaves and enters.
  selectedUrl: string;
  choose: (url: string) => void;
}

// The buttons of one slice of the visible nodes. A slice on the page is not made again when
// the next one is added: making every node again for each slice of a 5,000-node column was a
// task of 50 to 130 ms for each of the last dozen slices.
const NodeSlice = memo(function NodeSlice({ pages, points, from, layout, colourMode, selectedUrl, choose }: NodeSliceProps) {
  return (
    <>
      {pages.map((page, k) => {
        const point = points[k];
        if (!point) return null;
        const i = from + k;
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
            onClick={() => choose(page.url)}
          >
            {i + 1}
          </button>
        );
      })}
    </>
  );
});

const slicesOf = <T,>(items: readonly T[]): T[][] => {
  const slices: T[][] = [];
  for (let at = 0; at < items.length; at += NODE_SLICE) slices.push(items.slice(at, at + NODE_SLICE));
  return slices;
};

export function GraphTab({ graph, settings, onChange }: Props) {
  const { filter, layout, colourMode, nodeLimit, selectedUrl } = settings;
  const ranked = useRanked(graph, filter);
  const matchingCount = ranked.matching;
  const count = visibleCount(matchingCount, nodeLimit, layout);
  const visible = useMemo(() => ranked.top.slice(0, count), [ranked, count]);
  const forcePoints = useForceLayout(visible, layout === "force");
  const points = useMemo(() => (layout === "force" ? forcePoints : columnLayout(visible, layout)), [layout, forcePoints, visible]);
  const shown = useStagedCount(points ? visible.length : 0, points);
  const pageSlices = useMemo(() => slicesOf(visible), [visible]);
  const pointSlices = useMemo(() => slicesOf(points ?? []), [points]);
  const latestChange = useRef(onChange);
  latestChange.current = onChange;
  const choose = useCallback((url: string) => latestChange.current({ selectedUrl: url }), []);
  const edges = useMemo(() => visibleEdges(visible), [visible]);
  const summary = graphSummary(visible, edges.length);
  const chips = useMemo(() => directoryChips(visible), [visible]);
  const selected = visible.find((p) => p.url === selectedUrl) ?? null;

  const width = Math.max(1100, ...(points ?? []).map((p) => p.x + 180));
  const height = Math.max(620, ...(points ?? []).map((p) => p.y + 80));
  const scroll = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEdgeCanvas(scroll, canvas, points, edges, width, height);
  const [exporting, setExporting] = useState(false);
  const exportGraphMl = () => {
    setExporting(true);
    // Each part is encoded into the file as it is made, on the task that made it: the parts
    // held until the end are the whole document twice over, and tens of megabytes of text made
    // into one file at once are one long task.
    const encoded: Blob[] = [];
    graphMlParts(graph.pages, filter, undefined, undefined, (part) => encoded.push(new Blob([part])))
      .then(() => browserDownload(encoded, "crawl-graph.graphml", "application/graphml+xml"))
      .finally(() => setExporting(false));
  };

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
          disabled={matchingCount === 0 || exporting}
          onClick={exportGraphMl}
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
      <div className="toolbench-graph-scroll" ref={scroll}>
        <div className="toolbench-graph-stage" style={{ width, height }}>
          <canvas ref={canvas} role="img" aria-label={`${visible.length} pages and ${edges.length} internal links`} />
          {points &&
            pageSlices.slice(0, Math.ceil(shown / NODE_SLICE)).map((pages, n) => (
              <NodeSlice
                key={n}
                pages={pages}
                points={pointSlices[n] ?? []}
                from={n * NODE_SLICE}
                layout={layout}
                colourMode={colourMode}
                selectedUrl={pages.some((page) => page.url === selectedUrl) ? selectedUrl : ""}
                choose={choose}
              />
            ))}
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
