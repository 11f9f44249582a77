// The crawl graph: which pages match, which are drawn, where they go, their links and the
// GraphML export of every matching page. Pure functions; the force layout also runs in a worker.
import type { CrawlRow } from "../../core/commands";
import { ShardedMap } from "../../data/shardedMap";
import { isHtml, num, text } from "./tools";

export type GraphLayout = "crawl-depth" | "directory-tree" | "force";
export type ColourMode = "status" | "depth" | "inlinks" | "directory";

export const FORCE_CAP = 500;
export const EDGE_CAP_PER_NODE = 1500;
const ATTRACTION_LINKS = 80;
const ROUNDS = 45;

export interface GraphPage {
  url: string;
  title: string;
  status: number;
  indexability: string;
  depth: number;
  inlinks: number;
  outgoingUrls: string[];
}

export interface Point {
  x: number;
  y: number;
}

export const urlKey = (url: string): string => (url.endsWith("/") ? url.slice(0, -1) : url);

function pathSegments(url: string): string[] | null {
  try {
    return new URL(url).pathname.split("/").filter((s) => s !== "");
  } catch {
    return null;
  }
}

export function directoryKey(url: string): string {
  const first = pathSegments(url)?.[0];
  return first ? `/${first}` : "/";
}

export function clusterOf(url: string): number {
  let sum = 0;
  for (const c of directoryKey(url)) sum += c.codePointAt(0) ?? 0;
  return sum % 6;
}

// One string for each text the graph keeps many copies of (link targets, indexability): every
// parsed row brings its own copies, and the page kept each until now. The copies left behind die
// young, which costs the collector little; kept ones are copied by each scavenge until they
// grow old, which on a large crawl made scavenges of 100 ms and more. A real site's link targets
// are about as many as its pages, hence a map that grows in small steps.
export type TextPool = ShardedMap<string>;

export function pooled(pool: TextPool, value: string): string {
  const held = pool.get(value);
  if (held !== undefined) return held;
  pool.set(value, value);
  return value;
}

function pageOf(row: CrawlRow, pool: TextPool): GraphPage {
  const out = Array.isArray(row.outgoingUrls) ? row.outgoingUrls : [];
  const outgoingUrls: string[] = [];
  for (const url of out) if (typeof url === "string") outgoingUrls.push(pooled(pool, url));
  return {
    url: text(row.url),
    title: text(row.title),
    status: num(row.status),
    indexability: pooled(pool, text(row.indexability)),
    depth: num(row.depth),
    inlinks: num(row.inlinks),
    outgoingUrls,
  };
}

// The pages the graph can draw, in crawl order: the HTML rows.
export function htmlPages(rows: readonly CrawlRow[], pool: TextPool = new ShardedMap()): GraphPage[] {
  const pages: GraphPage[] = [];
  for (const row of rows) if (isHtml(row)) pages.push(pageOf(row, pool));
  return pages;
}

const matches = (page: GraphPage, needle: string): boolean => !needle || `${page.url} ${page.title}`.toLowerCase().includes(needle);
const rank = (a: GraphPage, b: GraphPage): number => a.depth - b.depth || b.inlinks - a.inlinks;

// The matching pages: HTML rows passing the filter, shallow first, then the most linked.
export function graphPages(rows: readonly CrawlRow[], filter: string): GraphPage[] {
  return matchingPages(htmlPages(rows), filter);
}

export function matchingPages(pages: readonly GraphPage[], filter: string): GraphPage[] {
  const needle = filter.toLowerCase();
  return pages.filter((page) => matches(page, needle)).sort(rank);
}

// No layout draws more nodes than this, so the graph keeps only the best-ranked NODE_CAP
// matching pages while it reads a crawl, and the count of all of them.
export const NODE_CAP = 5000;

export interface RankedGraph {
  top: GraphPage[];
  matching: number;
}

export const emptyRanked = (): RankedGraph => ({ top: [], matching: 0 });

// What the graph keeps of a crawl: every HTML page in crawl order (for a filter and the
// export) and, folded page by page as the rows arrive, the unfiltered ranking.
export interface CrawlGraph {
  pages: GraphPage[];
  ranked: RankedGraph;
  pool: TextPool;
}

export const emptyCrawlGraph = (): CrawlGraph => ({ pages: [], ranked: emptyRanked(), pool: new ShardedMap() });

export function addRows(graph: CrawlGraph, rows: readonly CrawlRow[]): void {
  const batch = htmlPages(rows, graph.pool);
  for (const page of batch) graph.pages.push(page);
  graph.ranked = foldPages(graph.ranked, batch, "");
}

// Folds a batch of pages, later in crawl order than every page already folded, into the ranked
// graph: the batch is sorted on its own and merged, so each batch costs its size plus the cap.
// On equal rank the earlier page stays first, which keeps the order of one stable sort of all.
export function foldPages(ranked: RankedGraph, batch: readonly GraphPage[], filter: string, cap = NODE_CAP): RankedGraph {
  const needle = filter.toLowerCase();
  const incoming = batch.filter((page) => matches(page, needle)).sort(rank);
  if (incoming.length === 0) return ranked;
  const { top } = ranked;
  // The pages that rank before the batch's best stay where they are: found by halving and copied
  // in one piece. On a large crawl most batches place nothing among the best 5,000 at all.
  let i = 0;
  for (let end = top.length; i < end; ) {
    const mid = (i + end) >> 1;
    if (rank(top[mid]!, incoming[0]!) <= 0) i = mid + 1;
    else end = mid;
  }
  if (i >= cap) return { top, matching: ranked.matching + incoming.length };
  const merged = top.slice(0, i);
  let j = 0;
  while (merged.length < cap && (i < top.length || j < incoming.length)) {
    if (j >= incoming.length || (i < top.length && rank(top[i]!, incoming[j]!) <= 0)) merged.push(top[i++]!);
    else merged.push(incoming[j++]!);
  }
  return { top: merged, matching: ranked.matching + incoming.length };
}

export function visibleCount(matching: number, nodeLimit: string, layout: GraphLayout): number {
  const asked = Number(nodeLimit);
  const limit = Math.max(100, Number.isFinite(asked) && nodeLimit.trim() !== "" ? asked : 500);
  return Math.min(matching, layout === "force" ? Math.min(limit, FORCE_CAP) : limit);
}

export function columnOf(page: GraphPage, layout: GraphLayout): number {
  if (layout === "directory-tree") return pathSegments(page.url)?.length ?? page.depth;
  return page.depth;
}

export function columnLayout(pages: readonly GraphPage[], layout: GraphLayout): Point[] {
  const placed = new Map<number, number>();
  return pages.map((page) => {
    const column = columnOf(page, layout);
    const k = placed.get(column) ?? 0;
    placed.set(column, k + 1);
    return { x: 80 + column * 230, y: 70 + k * 42 };
  });
}

// The target index for each visible node's key; a later node with the same key wins.
function keyIndex(pages: readonly GraphPage[]): Map<string, number> {
  const index = new Map<string, number>();
  pages.forEach((page, i) => index.set(urlKey(page.url), i));
  return index;
}

export function forceLayout(pages: readonly GraphPage[]): Point[] {
  const n = pages.length;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const a = i * 2.399963229728653;
    const r = 45 + Math.sqrt(i + 1) * 24;
    xs[i] = 640 + Math.cos(a) * r;
    ys[i] = 410 + Math.sin(a) * r;
  }
  const index = keyIndex(pages);
  const links: [number, number][] = [];
  pages.forEach((page, i) => {
    for (const out of page.outgoingUrls.slice(0, ATTRACTION_LINKS)) {
      const j = index.get(urlKey(out));
      if (j !== undefined && j !== i) links.push([i, j]);
    }
  });
  const fx = new Float64Array(n);
  const fy = new Float64Array(n);
  for (let s = 0; s < ROUNDS; s += 1) {
    const cap = 18 * (1 - s / ROUNDS) + 1;
    fx.fill(0);
    fy.fill(0);
    for (let i = 0; i < n; i += 1) {
      for (let j = i + 1; j < n; j += 1) {
        const dx = xs[i]! - xs[j]!;
        const dy = ys[i]! - ys[j]!;
        const d2 = Math.max(dx * dx + dy * dy, 36);
        const d = Math.sqrt(d2);
        const f = 1150 / d2;
        fx[i]! += (dx / d) * f;
        fy[i]! += (dy / d) * f;
        fx[j]! -= (dx / d) * f;
        fy[j]! -= (dy / d) * f;
      }
    }
    for (const [i, j] of links) {
      const dx = xs[j]! - xs[i]!;
      const dy = ys[j]! - ys[i]!;
      const dist = Math.max(Math.sqrt(dx * dx + dy * dy), 1);
      const f = (dist - 105) * 0.004;
      fx[i]! += (dx / dist) * f;
      fy[i]! += (dy / dist) * f;
      fx[j]! -= (dx / dist) * f;
      fy[j]! -= (dy / dist) * f;
    }
    for (let i = 0; i < n; i += 1) {
      const length = Math.max(Math.hypot(fx[i]!, fy[i]!), 1);
      const scale = Math.min(length, cap) / length;
      xs[i] = Math.min(1245, Math.max(35, xs[i]! + fx[i]! * scale));
      ys[i] = Math.min(785, Math.max(35, ys[i]! + fy[i]! * scale));
    }
  }
  return Array.from(xs, (x, i) => ({ x, y: ys[i]! }));
}

export interface Edge {
  from: number;
  to: number;
}

export function visibleEdges(pages: readonly GraphPage[]): Edge[] {
  const index = keyIndex(pages);
  const edges: Edge[] = [];
  pages.forEach((page, from) => {
    let count = 0;
    for (const out of page.outgoingUrls) {
      if (count >= EDGE_CAP_PER_NODE) break;
      const to = index.get(urlKey(out));
      if (to === undefined) continue;
      edges.push({ from, to });
      count += 1;
    }
  });
  return edges;
}

export const isOrphan = (page: GraphPage): boolean => page.inlinks === 0 && page.depth !== 0;

export function colourClass(page: GraphPage, mode: ColourMode): string {
  if (mode === "depth") return `graph-depth-${Math.min(page.depth, 5)}`;
  if (mode === "directory") return `graph-cluster-${clusterOf(page.url)}`;
  if (mode === "inlinks") return page.inlinks >= 10 ? "graph-popular" : "graph-low-links";
  return page.status >= 400 ? "graph-error" : page.status >= 300 ? "graph-redirect" : "graph-ok";
}

export interface DirectoryChip {
  key: string;
  count: number;
  issues: number;
}

export function directoryChips(pages: readonly GraphPage[], limit = 12): DirectoryChip[] {
  const groups = new Map<string, DirectoryChip>();
  for (const page of pages) {
    const key = directoryKey(page.url);
    const chip = groups.get(key) ?? { key, count: 0, issues: 0 };
    chip.count += 1;
    if (page.status >= 300 || page.indexability !== "Indexable") chip.issues += 1;
    groups.set(key, chip);
  }
  // Array sort is stable, so equal counts keep their order of first appearance.
  return [...groups.values()].sort((a, b) => b.count - a.count).slice(0, limit);
}

export interface GraphSummary {
  edges: number;
  maxDepth: number;
  orphans: number;
}

export function graphSummary(pages: readonly GraphPage[], edges: number): GraphSummary {
  let maxDepth = 0;
  let orphans = 0;
  for (const page of pages) {
    maxDepth = Math.max(maxDepth, page.depth);
    if (page.inlinks === 0 && page.depth > 0) orphans += 1;
  }
  return { edges, maxDepth, orphans };
}

const escapeXml = (value: string): string => value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");

// The GraphML document in pieces, `slice` pages' worth at a time; joined they are the document.
function* graphMlPieces(pages: readonly GraphPage[], slice: number): Generator<string> {
  yield '<?xml version="1.0" encoding="UTF-8"?>\n<graphml xmlns="http://graphml.graphdrawing.org/xmlns"><graph edgedefault="directed">';
  // A key for every page: one Map's doubling past half a million of them was a task of its own.
  const ids = new ShardedMap<string>();
  for (let at = 0; at < pages.length; at += slice) {
    const end = Math.min(pages.length, at + slice);
    let nodes = "";
    for (let i = at; i < end; i += 1) {
      const page = pages[i]!;
      ids.set(urlKey(page.url), `n${i}`);
      nodes +=
        `\n<node id="n${i}"><data key="url">${escapeXml(page.url)}</data><data key="title">${escapeXml(page.title)}</data>` +
        `<data key="depth">${page.depth}</data><data key="inlinks">${page.inlinks}</data></node>`;
    }
    yield nodes;
  }
  yield "\n";
  let count = 0;
  for (let at = 0; at < pages.length; at += slice) {
    let edges = "";
    for (const page of pages.slice(at, at + slice)) {
      const source = ids.get(urlKey(page.url));
      for (const out of page.outgoingUrls) {
        const target = ids.get(urlKey(out));
        if (source && target) edges += `${count === 0 ? "" : "\n"}<edge id="e${count++}" source="${source}" target="${target}"/>`;
      }
    }
    yield edges;
  }
  yield "\n</graph></graphml>";
}

export function graphMl(pages: readonly GraphPage[]): string {
  return [...graphMlPieces(pages, Math.max(1, pages.length))].join("");
}

const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

// Two runs, each in order, merged into one; on equal rank the left run's item comes first, so
// merging runs in crawl order keeps the order of one stable sort. A pause every `work` items.
async function mergeRuns<T>(left: readonly T[], right: readonly T[], compare: (a: T, b: T) => number, work: number, pause: () => Promise<void>): Promise<T[]> {
  const merged: T[] = [];
  let i = 0;
  let j = 0;
  while (i < left.length || j < right.length) {
    const end = merged.length + work;
    while (merged.length < end && i < left.length && j < right.length) merged.push(compare(left[i]!, right[j]!) <= 0 ? left[i++]! : right[j++]!);
    while (merged.length < end && j >= right.length && i < left.length) merged.push(left[i++]!);
    while (merged.length < end && i >= left.length && j < right.length) merged.push(right[j++]!);
    if (i < left.length || j < right.length) await pause();
  }
  return merged;
}

// The runs (each in order, in crawl order one after the other) merged two by two into one list
// in the order of one stable sort of them all, `work` items a task: the whole list sorted, or a
// run merged into everything before it, is one task as long as the crawl is large.
async function mergeAll<T>(runs: readonly T[][], compare: (a: T, b: T) => number, work: number, pause: () => Promise<void>): Promise<T[]> {
  let level = runs.filter((run) => run.length > 0);
  while (level.length > 1) {
    const next: T[][] = [];
    for (let k = 0; k < level.length; k += 2) {
      const right = level[k + 1];
      next.push(right ? await mergeRuns(level[k]!, right, compare, work, pause) : level[k]!);
    }
    level = next;
  }
  return level[0] ?? [];
}

// Items merged per task, as multiples of the slice of pages.
const MERGE_WORK = 16;

// The matching pages in their order and their GraphML, a slice of pages per task: on a large
// crawl either would be one long task. Each slice is filtered and sorted on its own, and the
// slices are merged a bounded number of pages per task. The parts are the document (a file is
// made of them without joining them into one string). With `take`, each part is handed to it as
// it is made and not kept (a million pages are 200 MB of text).
export async function graphMlParts(
  pages: readonly GraphPage[],
  filter: string,
  slice = 4000,
  pause = nextTask,
  take?: (part: string) => void,
): Promise<string[]> {
  const needle = filter.toLowerCase();
  const runs: GraphPage[][] = [];
  for (let at = 0; at < pages.length; at += slice) {
    runs.push(pages.slice(at, at + slice).filter((page) => matches(page, needle)).sort(rank));
    await pause();
  }
  const matching = await mergeAll(runs, rank, slice * MERGE_WORK, pause);
  const parts: string[] = [];
  for (const piece of graphMlPieces(matching, slice)) {
    if (take) take(piece);
    else parts.push(piece);
    await pause();
  }
  return parts;
}
