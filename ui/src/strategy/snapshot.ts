// The site strategy snapshot: topical clusters, likely cannibalisation, internal-link
// suggestions, entity terms, query anchors, SERP ownership and orphans, all derived from the
// latest crawl (plus Search Console rows and saved SERP-overlap results when there are some).
// Every suggestion points at a URL the crawl holds; nothing is invented.
//
// Pure: no storage, no DOM, so the same code runs on the page and in the worker.

export type RowLike = Record<string, unknown>;

// The members of a crawl row the strategy shows and exports. The snapshot keeps only these, not
// whole rows: pages appear in several lists and a whole row carries headers and link lists that
// no table reads, which would make the stored copy many times larger than it needs to be.
export interface StrategyPage {
  url: string;
  title: string;
  h1: string;
  inlinks: number;
}

export interface StrategyCluster {
  name: string;
  pages: StrategyPage[];
  count: number;
}
export interface PagePair {
  a: StrategyPage;
  b: StrategyPage;
  score: number;
}
export interface LinkSuggestion {
  from: StrategyPage;
  to: StrategyPage;
  score: number;
}
export interface EntityTerm {
  entity: string;
  count: number;
}
export interface QueryAnchor {
  query: string;
  from: StrategyPage;
  to: StrategyPage;
  impressions: number;
  position: number;
  relevance: number;
}
export interface PortfolioEntry {
  name: string;
  keywords: string[];
  owned: string[];
  competitors: string[];
  coverage: number;
}

export interface Snapshot {
  projectId: string;
  crawlSignature: string;
  gscProperty: string;
  generatedAt: string;
  pages: StrategyPage[];
  clusters: StrategyCluster[];
  cannibal: PagePair[];
  links: LinkSuggestion[];
  entities: EntityTerm[];
  queryAnchors: QueryAnchor[];
  portfolio: PortfolioEntry[];
  orphanPages: StrategyPage[];
}

export interface GscRow {
  keys?: unknown;
  impressions?: unknown;
  position?: unknown;
}

export interface SerpClusterResult {
  keyword: string;
  urls: string[];
}

export const snapshotKey = (projectId: string): string => `site-strategy-snapshot:${projectId}`;

export const PAIR_THRESHOLD = 0.55;
export const LINK_THRESHOLD = 0.2;
export const ANCHOR_THRESHOLD = 0.12;
const MAX_PAIRS = 100;
const LINKS_PER_SOURCE = 5;
const MAX_LINKS = 200;
const MAX_ENTITIES = 40;
const MAX_ANCHORS = 200;
const PORTFOLIO_OVERLAP = 3;
const MAX_COMPETITORS = 10;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function emptySnapshot(projectId: string, gscProperty = ""): Snapshot {
  return {
    projectId,
    crawlSignature: "",
    gscProperty,
    generatedAt: "",
    pages: [],
    clusters: [],
    cannibal: [],
    links: [],
    entities: [],
    queryAnchors: [],
    portfolio: [],
    orphanPages: [],
  };
}

// Lower-cased words of a title or query longer than three characters; Polish letters are
// letters, everything else separates words. Insertion order is first occurrence.
export function tokenSet(value: string): Set<string> {
  const cleaned = value.toLowerCase().replace(/[^a-z0-9ąćęłńóśźż ]/g, " ");
  const tokens = new Set<string>();
  for (const token of cleaned.split(/\s+/)) if (token.length > 3) tokens.add(token);
  return tokens;
}

export const urlKey = (url: string): string => (url.endsWith("/") ? url.slice(0, -1) : url);

export function jaccard(sizeA: number, sizeB: number, shared: number): number {
  return shared / Math.max(1, sizeA + sizeB - shared);
}

// Tokens found on more pages than this are too common to tell pages apart (site name, brand)
// and would make the pair count quadratic in the crawl size.
export function commonTokenLimit(pageCount: number): number {
  return Math.min(200, Math.max(50, Math.ceil(0.04 * pageCount)));
}

// The crawl signature taken row by row, for a crawl read a page at a time.
export class SignatureCounter {
  private rows = 0;
  private first = "";
  private last = "";
  private sum = 0;
  constructor(private readonly projectId: string) {}
  add(rows: readonly RowLike[]): void {
    for (const row of rows) {
      if (this.rows === 0) this.first = text(row.url);
      this.last = text(row.url);
      this.rows += 1;
      this.sum += count(row.inlinks);
      if (Array.isArray(row.outgoingUrls)) this.sum += row.outgoingUrls.length;
    }
  }
  get rowCount(): number {
    return this.rows;
  }
  get signature(): string {
    return [this.projectId, String(this.rows), this.first, this.last, String(this.sum)].join(":");
  }
}

export function crawlSignature(projectId: string, rows: readonly RowLike[]): string {
  const counter = new SignatureCounter(projectId);
  counter.add(rows);
  return counter.signature;
}

export function isStrategyPage(row: RowLike): boolean {
  return text(row.contentType).includes("text/html") && row.indexability === "Indexable";
}

export function clusterName(url: string): string {
  try {
    const segment = new URL(url).pathname.split("/").find((part) => part !== "");
    return segment ?? "Homepage";
  } catch {
    return "Homepage";
  }
}

// A list ordered by `before` (strictly-better first) that never holds more than `capacity`
// items; an item equal to ones already held goes after them, as a stable sort would put it.
class BoundedRanking<T> {
  readonly items: T[] = [];
  constructor(
    private readonly capacity: number,
    private readonly before: (a: T, b: T) => boolean,
  ) {}
  offer(item: T): void {
    const items = this.items;
    if (items.length >= this.capacity) {
      const last = items[items.length - 1] as T;
      if (!this.before(item, last)) return;
    }
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.before(item, items[mid] as T)) hi = mid;
      else lo = mid + 1;
    }
    items.splice(lo, 0, item);
    if (items.length > this.capacity) items.pop();
  }
}

function slim(row: RowLike): StrategyPage {
  return { url: text(row.url), title: text(row.title), h1: text(row.h1), inlinks: count(row.inlinks) };
}

function buildPortfolio(results: readonly SerpClusterResult[], pageKeys: ReadonlySet<string>): PortfolioEntry[] {
  const used = new Set<string>();
  const entries: PortfolioEntry[] = [];
  results.forEach((first, firstIndex) => {
    if (used.has(first.keyword)) return;
    const firstUrls = new Set(first.urls);
    const members = results.filter((other, index) => {
      if (index === firstIndex) return true;
      let shared = 0;
      for (const url of new Set(other.urls)) if (firstUrls.has(url)) shared += 1;
      return shared >= PORTFOLIO_OVERLAP;
    });
    for (const member of members) used.add(member.keyword);
    const distinct = [...new Set(members.flatMap((member) => member.urls))];
    const owned = distinct.filter((url) => pageKeys.has(urlKey(url)));
    const competitors = distinct.filter((url) => !pageKeys.has(urlKey(url))).slice(0, MAX_COMPETITORS);
    entries.push({
      name: first.keyword,
      keywords: members.map((member) => member.keyword),
      owned,
      competitors,
      coverage: Math.round((owned.length / Math.max(1, distinct.length)) * 100),
    });
  });
  return entries;
}

export interface SnapshotInput extends BuildOptions {
  projectId: string;
  rows: readonly RowLike[];
}

export interface BuildOptions {
  gscRows?: readonly GscRow[];
  gscProperty?: string;
  serpClusters?: readonly SerpClusterResult[];
  now?: Date;
  // The signature of the whole crawl when the builder was given only part of it (a worker is
  // sent the pages alone); else that of the rows it was given.
  signature?: string;
}

// A snapshot built from rows given a batch at a time, in crawl order. What depends on one page
// alone (its members, token set and link keys, its cluster, the postings and entity counts) is
// worked out as its batch arrives, so a crawl read page by page is mostly prepared by the time
// its last page is in; the pair and link count over the finished index is left for build().
export class SnapshotBuilder {
  private readonly counter: SignatureCounter;
  private readonly pages: StrategyPage[] = [];
  private readonly tokens: Set<string>[] = [];
  private readonly outgoing: Set<string>[] = [];
  private readonly pageKeys: string[] = [];
  // token → ascending page numbers; the common tokens are dropped when the index is built
  private readonly postings = new Map<string, number[]>();
  private readonly groups = new Map<string, StrategyPage[]>();
  private readonly entityCounts = new Map<string, number>();

  constructor(private readonly projectId: string) {
    this.counter = new SignatureCounter(projectId);
  }

  add(rows: readonly RowLike[]): void {
    this.counter.add(rows);
    for (const row of rows) {
      if (!isStrategyPage(row)) continue;
      const page = this.pages.length;
      const slimmed = slim(row);
      this.pages.push(slimmed);
      const tokens = tokenSet(`${text(row.title)} ${text(row.h1)}`);
      this.tokens.push(tokens);
      const keys = new Set<string>();
      if (Array.isArray(row.outgoingUrls)) for (const url of row.outgoingUrls) if (typeof url === "string") keys.add(urlKey(url));
      this.outgoing.push(keys);
      this.pageKeys.push(urlKey(slimmed.url));
      for (const token of tokens) {
        const list = this.postings.get(token);
        if (list) list.push(page);
        else this.postings.set(token, [page]);
        this.entityCounts.set(token, (this.entityCounts.get(token) ?? 0) + 1);
      }
      const name = clusterName(slimmed.url);
      const group = this.groups.get(name);
      if (group) group.push(slimmed);
      else this.groups.set(name, [slimmed]);
    }
  }

  build(options: BuildOptions = {}): Snapshot {
    const { gscRows = [], gscProperty = "", serpClusters = [] } = options;
    const { projectId, tokens, outgoing, pageKeys } = this;
    const pages = [...this.pages];
    const n = pages.length;

    const limit = commonTokenLimit(n);
    const index = new Map<string, number[]>();
    for (const [token, list] of this.postings) if (list.length <= limit) index.set(token, list);

    const clusters = [...this.groups.entries()]
      .map(([name, members]) => ({ name, pages: [...members], count: members.length }))
      .sort((a, b) => b.count - a.count);
    // One pass per source page over its indexed tokens gives both the pairs (partners after it)
    // and its link candidates (every partner); a dense counter with a touched list keeps it linear
    // in the postings walked.
    const pairs = new BoundedRanking<PagePair>(MAX_PAIRS, (x, y) => x.score > y.score);
    const links = new BoundedRanking<LinkSuggestion>(
      MAX_LINKS,
      (x, y) => x.to.inlinks < y.to.inlinks || (x.to.inlinks === y.to.inlinks && x.score > y.score),
    );
    const shared = new Int32Array(n);
    const touched: number[] = [];
    for (let source = 0; source < n; source += 1) {
      const sourceTokens = tokens[source] as Set<string>;
      for (const token of sourceTokens) {
        const list = index.get(token);
        if (!list) continue;
        for (const other of list) {
          if (other === source) continue;
          if (shared[other] === 0) touched.push(other);
          shared[other] = (shared[other] as number) + 1;
        }
      }
      const from = pages[source] as StrategyPage;
      const ownLinks = outgoing[source] as Set<string>;
      const candidates = new BoundedRanking<LinkSuggestion>(
        LINKS_PER_SOURCE,
        (x, y) => x.to.inlinks < y.to.inlinks || (x.to.inlinks === y.to.inlinks && x.score > y.score),
      );
      for (const other of touched) {
        const score = jaccard(sourceTokens.size, (tokens[other] as Set<string>).size, shared[other] as number);
        const to = pages[other] as StrategyPage;
        if (other > source && score >= PAIR_THRESHOLD) pairs.offer({ a: from, b: to, score });
        if (score >= LINK_THRESHOLD && !ownLinks.has(pageKeys[other] as string)) candidates.offer({ from, to, score });
        shared[other] = 0;
      }
      touched.length = 0;
      for (const suggestion of candidates.items) links.offer(suggestion);
    }
    // Pairs found from an earlier source come first among equal scores; within one source, the
    // partners in the order their shared tokens were met.

    const entities = [...this.entityCounts.entries()]
      .map(([entity, pagesWith]) => ({ entity, count: pagesWith }))
      .sort((a, b) => b.count - a.count)
      .slice(0, MAX_ENTITIES);

    const pageByKey = new Map<string, number>();
    pageKeys.forEach((key, page) => {
      if (!pageByKey.has(key)) pageByKey.set(key, page);
    });
    const anchors = new BoundedRanking<QueryAnchor>(MAX_ANCHORS, (x, y) => x.impressions > y.impressions);
    for (const row of gscRows) {
      const keys = Array.isArray(row.keys) ? row.keys : [];
      const query = text(keys[0]);
      const landing = text(keys[1]);
      if (!query || !landing) continue;
      const destination = pageByKey.get(urlKey(landing));
      if (destination === undefined) continue;
      const destinationKey = pageKeys[destination] as string;
      const queryTokens = tokenSet(query);
      const seen = new Set<number>();
      let best: { page: number; relevance: number } | undefined;
      for (const token of queryTokens) {
        const list = index.get(token);
        if (!list) continue;
        for (const candidate of list) {
          if (candidate === destination || seen.has(candidate)) continue;
          seen.add(candidate);
          if ((outgoing[candidate] as Set<string>).has(destinationKey)) continue;
          const candidateTokens = tokens[candidate] as Set<string>;
          let both = 0;
          for (const t of queryTokens) if (candidateTokens.has(t)) both += 1;
          const relevance = jaccard(candidateTokens.size, queryTokens.size, both);
          if (relevance >= ANCHOR_THRESHOLD && (!best || relevance > best.relevance)) best = { page: candidate, relevance };
        }
      }
      if (!best) continue;
      anchors.offer({
        query,
        from: pages[best.page] as StrategyPage,
        to: pages[destination] as StrategyPage,
        impressions: count(row.impressions),
        position: count(row.position),
        relevance: best.relevance,
      });
    }

    return {
      projectId,
      crawlSignature: options.signature ?? this.counter.signature,
      gscProperty,
      generatedAt: (options.now ?? new Date()).toISOString(),
      pages,
      clusters,
      cannibal: pairs.items,
      links: links.items,
      entities,
      queryAnchors: anchors.items,
      portfolio: buildPortfolio(serpClusters, new Set(pageKeys)),
      orphanPages: pages.filter((page) => page.inlinks === 0),
    };
  }
}

export function buildSnapshot(input: SnapshotInput): Snapshot {
  const builder = new SnapshotBuilder(input.projectId);
  builder.add(input.rows);
  return builder.build(input);
}

// The saved SERP-overlap results as the strategy reads them: anything unreadable counts as none.
export function serpClustersOf(value: unknown): SerpClusterResult[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry: unknown) => {
    if (typeof entry !== "object" || entry === null) return [];
    const { keyword, urls } = entry as { keyword?: unknown; urls?: unknown };
    if (typeof keyword !== "string") return [];
    return [{ keyword, urls: Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [] }];
  });
}

// The stored copy laid over an empty snapshot of this project; a list member that is not a list
// becomes empty, so a damaged or older copy never breaks the tables.
const LIST_KEYS = ["pages", "clusters", "cannibal", "links", "entities", "queryAnchors", "portfolio", "orphanPages"] as const;

export function readStoredSnapshot(stored: string, projectId: string): Snapshot | undefined {
  if (!stored) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  const record = parsed as Record<string, unknown>;
  const snapshot = { ...emptySnapshot(projectId, text(record.gscProperty)), ...record } as Record<string, unknown>;
  for (const key of LIST_KEYS) if (!Array.isArray(snapshot[key])) snapshot[key] = [];
  for (const key of ["projectId", "crawlSignature", "gscProperty", "generatedAt"]) {
    if (typeof snapshot[key] !== "string") snapshot[key] = key === "projectId" ? projectId : "";
  }
  return snapshot as unknown as Snapshot;
}
