// Site Strategy: the topical map, likely cannibalisation, SERP ownership, query anchors and
// internal-link suggestions of the project's latest crawl. The stored snapshot shows at once;
// it is rebuilt only when the crawl changed, and enriched with Search Console queries on request.
import { ArrowRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../../core/commands";
import { newestCrawlId, readCrawlPages } from "../../data/crawlPages";
import { loadSelectedProject } from "../../data/requestCache";
import { readSnapshotText, writeSnapshotText } from "../../data/snapshotStore";
import { readJson } from "../../data/storage";
import { SERP_CLUSTERS_KEY } from "../../data/strategyKeys";
import { ExportMenu } from "../../export/ExportMenu";
import { exportFile } from "../../export/exportFile";
import { buildExportTable, type ExportFormat } from "../../export/exportTable";
import { showNotice } from "../../frame/notices";
import { ApiError, apiRequest } from "../../service/api";
import { Button, DataTable, PageHeader, type TableColumn } from "../../kit";
import { SnapshotSource, type BuiltSnapshot } from "../../strategy/buildSnapshot";
import {
  emptySnapshot,
  readStoredSnapshot,
  serpClustersOf,
  snapshotKey,
  type GscRow,
  type LinkSuggestion,
  type PagePair,
  type PortfolioEntry,
  type QueryAnchor,
  type Snapshot,
  type StrategyCluster,
} from "../../strategy/snapshot";
import { percent, strategyFile } from "../../strategy/strategyExport";
import "./site-strategy.css";

const NEEDS_PROJECT = "Select and crawl a project first.";
const NEEDS_PROPERTY = "Select a Search Console property in Settings first.";
const GOOGLE_NOT_SET_UP = "Search Console data is not set up: connect Google in Settings → Integrations, then load the evidence again.";

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return messageOf(reason);
}

async function gscPropertyOf(): Promise<string> {
  const settings = await apiRequest<{ gscProperty?: unknown } | null>("/settings");
  return typeof settings?.gscProperty === "string" ? settings.gscProperty : "";
}

// Storage can be full: the snapshot still shows, the earlier stored copy stays, and the reason
// goes to the error line.
async function storeSnapshot(built: BuiltSnapshot): Promise<string> {
  try {
    await writeSnapshotText(snapshotKey(built.snapshot.projectId), await built.text);
    return "";
  } catch (reason) {
    return reason instanceof Error ? reason.message : String(reason);
  }
}

// The members the snapshot reads of a row (the signature counts inlinks and links of every row).
const ROW_MEMBERS = ["url", "contentType", "indexability", "title", "h1", "inlinks", "outgoingUrls"];

// After the next frame is painted: a large snapshot's write holds the page for a moment (the
// store copies its text), so the new figures are shown first.
const afterPaint = (): Promise<void> =>
  new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });

// One stored crawl, read a page at a time into a snapshot source (an empty one for no crawl, id
// 0). A read the view left before it ended is thrown away.
const LEFT = "The view was left before the crawl was read";

async function readCrawl(projectId: string, crawlId: number, current: () => boolean): Promise<SnapshotSource> {
  const read: { source: SnapshotSource | null } = { source: null };
  try {
    if (crawlId) {
      await readCrawlPages(
        crawlId,
        (rows, total) => {
          read.source ??= new SnapshotSource(projectId, total);
          read.source.add(rows);
        },
        current,
        ROW_MEMBERS,
      );
    }
    if (!current()) throw new Error(LEFT);
  } catch (reason) {
    read.source?.close();
    throw reason;
  }
  return read.source ?? new SnapshotSource(projectId, 0);
}

const pageKey = (p: { url: string }) => p.url;

const clusterColumns: TableColumn<StrategyCluster>[] = [
  { id: "name", label: "Cluster", width: "24%", className: "strong", sortValue: (c) => c.name, render: (c) => c.name },
  { id: "pages", label: "Pages", width: "90px", sortValue: (c) => c.count, render: (c) => c.count },
  {
    id: "urls",
    label: "URLs",
    sortValue: (c) => c.count,
    render: (c) => (
      <details>
        <summary>{c.count} pages</summary>
        <ul className="strategy-urls">
          {c.pages.slice(0, 100).map((p) => (
            <li key={p.url}>{p.url}</li>
          ))}
        </ul>
      </details>
    ),
  },
];

const pairColumns: TableColumn<PagePair>[] = [
  { id: "score", label: "Overlap", width: "120px", sortValue: (p) => p.score, render: (p) => percent(p.score) },
  { id: "a", label: "URL A", sortValue: (p) => p.a.url, render: (p) => <PageCell url={p.a.url} title={p.a.title} /> },
  { id: "b", label: "URL B", sortValue: (p) => p.b.url, render: (p) => <PageCell url={p.b.url} title={p.b.title} /> },
  { id: "review", label: "Recommended review", width: "30%", render: () => "Verify query intent before consolidating, canonicalizing or differentiating." },
];

const portfolioColumns: TableColumn<PortfolioEntry>[] = [
  { id: "name", label: "Cluster", width: "22%", sortValue: (e) => e.name, render: (e) => e.name },
  { id: "keywords", label: "Queries", sortValue: (e) => e.keywords.length, render: (e) => e.keywords.join(" · ") },
  { id: "owned", label: "Owned URLs", width: "110px", sortValue: (e) => e.owned.length, render: (e) => e.owned.length },
  { id: "coverage", label: "Coverage", width: "110px", sortValue: (e) => e.coverage, render: (e) => `${e.coverage}%` },
  {
    id: "competitors",
    label: "Competing evidence",
    sortValue: (e) => e.competitors.length,
    render: (e) => (e.competitors.length > 0 ? e.competitors.slice(0, 3).join(" · ") : "No saved competitor URLs"),
  },
];

const anchorColumns: TableColumn<QueryAnchor>[] = [
  { id: "query", label: "Suggested anchor", width: "20%", sortValue: (a) => a.query, render: (a) => a.query },
  { id: "from", label: "Source", sortValue: (a) => a.from.url, render: (a) => a.from.url },
  { id: "to", label: "Destination", sortValue: (a) => a.to.url, render: (a) => a.to.url },
  { id: "impressions", label: "Impressions", sortValue: (a) => a.impressions, render: (a) => a.impressions },
  { id: "position", label: "Position", sortValue: (a) => a.position, render: (a) => a.position.toFixed(1) },
  { id: "relevance", label: "Source relevance", sortValue: (a) => a.relevance, render: (a) => percent(a.relevance) },
];

const linkColumns: TableColumn<LinkSuggestion>[] = [
  { id: "from", label: "Source", sortValue: (l) => l.from.url, render: (l) => <PageCell url={l.from.url} title={l.from.title} /> },
  { id: "arrow", label: "", width: "42px", render: () => <ArrowRight size={16} aria-hidden="true" /> },
  { id: "to", label: "Destination", sortValue: (l) => l.to.url, render: (l) => <PageCell url={l.to.url} title={l.to.title} /> },
  { id: "score", label: "Relevance", sortValue: (l) => l.score, render: (l) => percent(l.score) },
  { id: "inlinks", label: "Destination inlinks", sortValue: (l) => l.to.inlinks || 0, render: (l) => l.to.inlinks || 0 },
];

function PageCell({ url, title }: { url: string; title: string }) {
  return (
    <span className="strategy-page">
      <span className="url-cell">{url}</span>
      {title ? <small>{title}</small> : null}
    </span>
  );
}

function Empty({ title, text }: { title: string; text: string }) {
  return (
    <div className="strategy-empty">
      <strong>{title}</strong>
      <span>{text}</span>
    </div>
  );
}

export function SiteStrategyView() {
  const [projectId, setProjectId] = useState("");
  // The crawl the view read when it opened (its row count enables "Load GSC evidence").
  const [crawl, setCrawl] = useState({ id: 0, rows: 0 });
  const [snapshot, setSnapshot] = useState<Snapshot>(() => emptySnapshot(""));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    let current = true;
    const isCurrent = () => current;
    let source: SnapshotSource | null = null;
    const open = async () => {
      setBusy(true);
      const id = await loadSelectedProject().catch(() => "");
      if (!current) return;
      if (!id) {
        setError(NEEDS_PROJECT);
        return;
      }
      setProjectId(id);
      // The crawl is read while the stored copy is read, so the copy costs the crawl nothing.
      const reading = newestCrawlId(id).then(async (crawlId) => ({ crawlId, source: await readCrawl(id, crawlId, isCurrent) }));
      reading.catch(() => undefined);
      const stored = readStoredSnapshot(await readSnapshotText(snapshotKey(id)), id);
      if (!current) return;
      if (stored) setSnapshot(stored);
      const read = await reading;
      source = read.source;
      if (!current) return;
      setCrawl({ id: read.crawlId, rows: source.rowCount });
      const property = await gscPropertyOf().catch(() => "");
      if (!current) return;
      if (stored && stored.crawlSignature === source.signature) return;
      const built = await source.build({ gscProperty: property, serpClusters: serpClustersOf(readJson(SERP_CLUSTERS_KEY)) });
      if (!current) return;
      setSnapshot(built.snapshot);
      await afterPaint();
      const failure = await storeSnapshot(built);
      if (failure && current) setError(failure);
    };
    open()
      .catch((reason: unknown) => {
        if (current) setError(errorText(reason));
      })
      .finally(() => {
        source?.close();
        if (current) setBusy(false);
      });
    return () => {
      current = false;
      mounted.current = false;
    };
  }, []);

  const loadEvidence = async () => {
    setBusy(true);
    setError("");
    let source: SnapshotSource | null = null;
    try {
      const property = await gscPropertyOf();
      if (!property) {
        setError(NEEDS_PROPERTY);
        return;
      }
      let gscRows: GscRow[];
      try {
        const answer = await apiRequest<{ rows?: unknown } | null>(`/keywords/gsc?property=${encodeURIComponent(property)}`, {
          silentStatuses: [404, 409],
        });
        gscRows = Array.isArray(answer?.rows) ? (answer.rows as GscRow[]) : [];
      } catch (reason) {
        if (reason instanceof ApiError && (reason.status === 404 || reason.status === 409)) {
          setError(reason.status === 409 && reason.message ? reason.message : GOOGLE_NOT_SET_UP);
          return;
        }
        throw reason;
      }
      source = await readCrawl(projectId, crawl.id, () => mounted.current);
      const built = await source.build({ gscRows, gscProperty: property, serpClusters: serpClustersOf(readJson(SERP_CLUSTERS_KEY)) });
      if (!mounted.current) return;
      setSnapshot(built.snapshot);
      await afterPaint();
      const failure = await storeSnapshot(built);
      if (failure && mounted.current) setError(failure);
    } catch (reason) {
      if (mounted.current) setError(errorText(reason));
    } finally {
      source?.close();
      if (mounted.current) setBusy(false);
    }
  };

  const exportStrategy = (format: ExportFormat) => {
    const file = strategyFile(snapshot, format, new Date());
    exportFile(projectId, file.fileName, file.content).catch((reason: unknown) => showNotice(messageOf(reason), "error"));
  };

  const exportAnchors = (format: ExportFormat) => {
    const table = buildExportTable(
      "GSC anchor opportunities",
      ["Query anchor", "Source URL", "Destination URL", "Impressions", "Position", "Relevance"],
      snapshot.queryAnchors.map((a) => [a.query, a.from.url, a.to.url, a.impressions, a.position, Math.round(a.relevance * 100)]),
      format,
    );
    exportFile(projectId, `gsc-anchor-opportunities.${table.extension}`, table.content).catch((reason: unknown) =>
      showNotice(messageOf(reason), "error"),
    );
  };

  const linkFigure = snapshot.queryAnchors.length > 0 ? snapshot.queryAnchors.length : snapshot.links.length;

  return (
    <div className="site-strategy-view">
      <PageHeader
        kicker="INFORMATION ARCHITECTURE"
        title="Topical Map & Internal Links"
        description="Crawl, Search Console and saved SERP-overlap evidence. Suggestions never invent destination URLs."
        action={
          <div className="strategy-actions">
            <Button onClick={() => void loadEvidence()} disabled={busy || crawl.rows === 0}>
              {busy ? "Preparing strategy..." : "Load GSC evidence"}
            </Button>
            <ExportMenu label="Export strategy" onExport={exportStrategy} disabled={snapshot.pages.length === 0} />
          </div>
        }
      />
      {error ? (
        <p className="strategy-error" role="alert">
          {error}
        </p>
      ) : null}
      <section className="strategy-figures" aria-label="Strategy figures">
        <div className="panel"><strong>{snapshot.clusters.length}</strong><span>URL topic clusters</span></div>
        <div className="panel"><strong>{snapshot.cannibal.length}</strong><span>potential conflicts</span></div>
        <div className="panel"><strong>{linkFigure}</strong><span>link opportunities</span></div>
        <div className="panel"><strong>{snapshot.orphanPages.length}</strong><span>orphan candidates</span></div>
      </section>
      <section className="panel strategy-entities">
        <h2>Entity coverage</h2>
        <div className="strategy-chips">
          {snapshot.entities.map((e) => (
            <span key={e.entity} className="strategy-chip">
              {e.entity} <small>{e.count}</small>
            </span>
          ))}
        </div>
      </section>
      <div className="strategy-pair">
        <DataTable
          title="Topical map"
          rows={snapshot.clusters}
          columns={clusterColumns}
          rowKey={(c) => c.name}
          searchableText={(c) => `${c.name} ${c.pages.map((p) => p.url).join(" ")}`}
          searchPlaceholder="Search cluster or URL..."
          pageSizes={[10, 25, 50]}
          initialSort={{ id: "pages", direction: "desc" }}
          empty={<Empty title="No topical clusters loaded" text={NEEDS_PROJECT} />}
        />
        <DataTable
          title="Cannibalization candidates"
          rows={snapshot.cannibal}
          columns={pairColumns}
          rowKey={(p) => `${p.a.url} ${p.b.url}`}
          searchableText={(p) => `${p.a.url} ${p.a.title} ${p.b.url} ${p.b.title}`}
          searchPlaceholder="Search URL or title..."
          pageSizes={[10, 25, 50]}
          initialSort={{ id: "score", direction: "desc" }}
          empty={<Empty title="No strong title/H1 conflicts detected" text="The preprocessed snapshot did not find high-overlap candidates." />}
        />
      </div>
      <DataTable
        title="Topic ownership and gaps"
        subtitle="Uses saved Cluster Lab SERP overlap evidence"
        rows={snapshot.portfolio}
        columns={portfolioColumns}
        rowKey={(e) => e.name}
        searchableText={(e) => [e.name, ...e.keywords, ...e.owned, ...e.competitors].join(" ")}
        searchPlaceholder="Search cluster, query or URL..."
        pageSizes={[10, 25, 50]}
        initialSort={{ id: "coverage", direction: "desc" }}
        empty={<Empty title="No SERP portfolio evidence" text="Run SERP-overlap Cluster Lab to create portfolio evidence." />}
      />
      {snapshot.queryAnchors.length > 0 ? (
        <DataTable
          title="Query-aware internal anchors"
          subtitle={`Property: ${snapshot.gscProperty}. Anchors are real queries from the cached strategy snapshot.`}
          rows={snapshot.queryAnchors}
          columns={anchorColumns}
          rowKey={(a) => `${a.query} ${a.from.url} ${a.to.url}`}
          searchableText={(a) => `${a.query} ${a.from.url} ${a.to.url}`}
          searchPlaceholder="Search anchor or URL..."
          pageSizes={[10, 25, 50, 100]}
          initialSort={{ id: "impressions", direction: "desc" }}
          toolbarActions={<ExportMenu compact label="Export anchors" onExport={exportAnchors} />}
        />
      ) : null}
      <DataTable
        title="Suggested internal links"
        subtitle="Preprocessed link graph opportunities from the latest cached crawl strategy"
        rows={snapshot.links}
        columns={linkColumns}
        rowKey={(l) => `${pageKey(l.from)} ${pageKey(l.to)}`}
        searchableText={(l) => `${l.from.url} ${l.from.title} ${l.to.url} ${l.to.title}`}
        searchPlaceholder="Search source, destination or title..."
        pageSizes={[10, 25, 50, 100]}
        initialSort={{ id: "inlinks", direction: "asc" }}
        empty={<Empty title="No link opportunities loaded" text="The current snapshot did not find missing related internal links." />}
      />
    </div>
  );
}
