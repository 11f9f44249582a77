// The evidence of one crawl, stored or running: the result tabs with their counts, the issue
// breakdown, the paged table (served by the core for a stored crawl, by the run for a live one),
// the focus another view handed over, the bulk exports and the comparison with an earlier crawl.
import { AlertTriangle, CheckCircle2, ChevronLeft, ChevronRight, Search } from "lucide-react";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { ExportMenu } from "../../export/ExportMenu";
import type { ExportFormat } from "../../export/exportTable";
import { Button, DataTable, IconButton, Select, ViewLink, type TableColumn } from "../../kit";
import { localDateTime } from "../crawl/progress";
import { EXPORT_KINDS, exportCrawlInPieces, exportProgressText, type ExportKind } from "./bulkExports";
import { crawlPagesOnScreen, currentTablePages } from "./crawlRows";
import {
  ANY_ISSUE,
  crawlLabel,
  detailLabel,
  emptyText,
  initialTableState,
  issueBreakdown,
  nextTableState,
  num,
  pageRequest,
  segmentDescription,
  str,
  tabDetail,
  tabStrip,
  takeReviewHandover,
  visibleRows,
  type Comparison,
  type Row,
  type SavedSegment,
  type TableEvent,
  type TableState,
} from "./results";
import "./results.css";

export interface ResultsCrawl {
  id: number;
  urlCount: number;
  createdAt: string;
  facets?: Row;
  partial?: boolean;
}

interface Props {
  projectId: string;
  crawls: readonly ResultsCrawl[];
  selectedCrawl: string;
  crawling: boolean;
  // The running job's current page and its completed count.
  liveRows: readonly Row[];
  liveTotal: number;
  // The counts of the running job's rows so far (tab counts, issue summaries).
  liveFacets?: Row;
  // Page and size the run view should serve while crawling.
  onPage: (page: number, pageSize: number) => void;
  onOpenRow: (row: Row) => void;
  segments: readonly SavedSegment[];
  schemas: readonly { name: string }[];
  setError: (message: string) => void;
  // Opens another view (the Toolbench's graph, list audit and extraction work on the same crawls).
  navigate?: (view: string) => void;
}

function sessionStore(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

const BUILT_IN_SEGMENTS = [
  { value: "all", label: "All resources" },
  { value: "html", label: "HTML only" },
  { value: "indexable", label: "Indexable" },
  { value: "nonindexable", label: "Non-indexable" },
  { value: "issues", label: "URLs with issues" },
];

export function CrawlResults(props: Props) {
  const { projectId, crawls, selectedCrawl, crawling, liveRows, liveTotal, liveFacets, onPage, onOpenRow, segments, schemas, setError, navigate } = props;
  const [state, setState] = useState<TableState>(() => initialTableState(takeReviewHandover(sessionStore())));
  const [stored, setStored] = useState<{ rows: Row[]; total: number }>({ rows: [], total: 0 });
  const [exportKind, setExportKind] = useState<ExportKind>("current");
  const [baselineId, setBaselineId] = useState("");
  const [comparison, setComparison] = useState<Comparison | null>(null);
  // The rows an export in progress has read, of how many.
  const [exporting, setExporting] = useState<{ read: number; total: number } | null>(null);
  const tabsRef = useRef<HTMLDivElement>(null);
  const send = useCallback((event: TableEvent) => setState((s) => nextTableState(s, event)), []);

  const crawlId = selectedCrawl === "" ? 0 : Number(selectedCrawl);
  const selected = crawls.find((c) => String(c.id) === selectedCrawl);
  const facets = crawling ? liveFacets : selected?.facets;

  useEffect(() => onPage(state.page, state.pageSize), [onPage, state.page, state.pageSize]);

  // Another crawl starts on its first page; the old page number may lie beyond its end. So does a
  // job that starts, and the crawl a finished job hands over.
  useEffect(() => setState((s) => (s.page === 1 ? s : { ...s, page: 1 })), [crawlId, crawling]);

  // A deleted saved segment that was active leaves the table on all resources.
  useEffect(() => {
    const active = state.segment.startsWith("custom-") ? Number(state.segment.slice(7)) : NaN;
    if (Number.isFinite(active) && !segments.some((s) => s.id === active)) send({ kind: "segment-deleted", id: active });
  }, [segments, state.segment, send]);

  useEffect(() => {
    if (crawling || crawlId === 0) return;
    let current = true;
    invoke("load_crawl_page", pageRequest(crawlId, state))
      .then((answer) => {
        if (!current) return;
        const page = answer as Row;
        setStored({ rows: Array.isArray(page.rows) ? (page.rows as Row[]) : [], total: num(page.total) });
      })
      .catch((reason: unknown) => current && setError(messageOf(reason)));
    return () => {
      current = false;
    };
    // The request depends on the table state's fields, not on the focus, which filters locally.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [crawling, crawlId, state.tab, state.issueFilter, state.query, state.sort, state.direction, state.segment, state.page, state.pageSize, setError]);

  useEffect(() => {
    setComparison(null);
    if (baselineId === "" || crawlId === 0) return;
    let current = true;
    // Compared in the core: two whole crawls never come into the page.
    invoke("compare_crawls", { crawlId, baselineId: Number(baselineId) })
      .then((answer) => current && setComparison(answer))
      .catch((reason: unknown) => current && setError(messageOf(reason)));
    return () => {
      current = false;
    };
  }, [baselineId, crawlId, setError]);

  const loaded = crawling ? liveRows : stored.rows;
  const total = crawling ? liveTotal : stored.total;
  const filter = { crawling, tab: state.tab, issueFilter: state.issueFilter, focus: state.focus, segment: state.segment, segments };
  const visible = useMemo(() => visibleRows(loaded, filter), [loaded, filter.crawling, filter.tab, filter.issueFilter, filter.focus, filter.segment, segments]); // eslint-disable-line react-hooks/exhaustive-deps
  const shown = useDeferredValue(visible);

  const columns = useMemo<TableColumn<Row>[]>(
    () => [
      { id: "address", label: "Address", width: "30%", className: "url-cell", sortValue: (r) => str(r.url), render: (r) => str(r.url) },
      {
        id: "status",
        label: "Status",
        sortValue: (r) => num(r.status),
        render: (r) => (
          <span className={`status s${Math.floor(num(r.status) / 100)}`}>
            <CheckCircle2 size={13} aria-hidden="true" /> {num(r.status) === 0 ? "Error" : num(r.status)}
          </span>
        ),
      },
      { id: "indexability", label: "Indexability", sortValue: (r) => str(r.indexability), render: (r) => str(r.indexability) },
      {
        id: "detail",
        label: detailLabel(state.tab),
        width: "24%",
        sortValue: (r) => tabDetail(r, state.tab),
        render: (r) => {
          const detail = tabDetail(r, state.tab);
          return detail === "" ? <em>Missing</em> : detail;
        },
      },
      { id: "words", label: "Words", sortValue: (r) => num(r.wordCount), render: (r) => num(r.wordCount) },
      { id: "depth", label: "Depth", sortValue: (r) => num(r.depth), render: (r) => num(r.depth) },
      { id: "inlinks", label: "Inlinks", sortValue: (r) => num(r.inlinks), render: (r) => num(r.inlinks) },
    ],
    [state.tab],
  );

  const breakdown = issueBreakdown(facets, state.tab);
  const segmentOptions = [
    ...BUILT_IN_SEGMENTS,
    ...segments.map((s) => ({ value: `custom-${s.id}`, label: s.name, description: segmentDescription(s) })),
  ];
  const kindOptions = EXPORT_KINDS.map((k) => ({
    value: k.value,
    label: k.label,
    description: k.value === "current" ? `${state.tab} filters` : "description" in k ? k.description : undefined,
  }));
  const baselineOptions = crawls
    .filter((c) => String(c.id) !== selectedCrawl)
    .map((c) => ({ value: String(c.id), label: crawlLabel(c), description: localDateTime(c.createdAt) }));

  const runExport = async (format: ExportFormat) => {
    setExporting({ read: 0, total: 0 });
    try {
      // "Current table" is every row of the table, not the page on screen. The file is built a
      // page at a time: a large crawl is never held in the page whole.
      const crawlPages = crawlPagesOnScreen(projectId, crawling, crawlId);
      const pages = exportKind === "current" ? currentTablePages(projectId, crawlId, state, filter) : crawlPages;
      setError(
        await exportCrawlInPieces(projectId, exportKind, format, { tab: state.tab, pages, crawlPages, segments, schemas }, {
          onProgress: (read, total) => setExporting({ read, total }),
        }),
      );
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setExporting(null);
    }
  };

  const scrollTabs = (by: number) => tabsRef.current?.scrollBy({ left: by, behavior: "smooth" });

  return (
    <div className="crawl-results">
      <div className="crawl-bulk-export">
        <Select ariaLabel="Bulk export report" value={exportKind} options={kindOptions} onChange={(v) => setExportKind(v as ExportKind)} />
        <ExportMenu label="Bulk export" disabled={shown.length === 0 || exporting !== null} onExport={(format) => void runExport(format)} />
        {exporting && (
          <span className="crawl-export-progress" role="status">
            {exportProgressText(exporting.read, exporting.total)}
          </span>
        )}
        <ViewLink view="Toolbench" navigate={navigate} className="crawl-toolbench-link">
          Crawl graph, list audit and extraction in the Toolbench
        </ViewLink>
      </div>

      <div className="crawl-tabs-shell">
        <IconButton label="Scroll crawl tabs left" icon={<ChevronLeft size={15} />} onClick={() => scrollTabs(-320)} />
        <div className="tabs crawl-tabs" ref={tabsRef} role="tablist" aria-label="Crawl result tabs">
          {tabStrip(facets).map(({ tab, count, issues }) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={tab === state.tab}
              className={tab === state.tab ? "tab crawl-tab active" : "tab crawl-tab"}
              onClick={(e) => {
                send({ kind: "tab", tab });
                e.currentTarget.scrollIntoView?.({ block: "nearest", inline: "nearest" });
              }}
            >
              <span>{tab}</span>
              <span className="crawl-tab-count">{count}</span>
              {issues !== 0 && (
                <span className="crawl-tab-warning" aria-label={`${issues} URLs with issues`}>
                  <AlertTriangle size={12} aria-hidden="true" /> {issues}
                </span>
              )}
            </button>
          ))}
        </div>
        <IconButton label="Scroll crawl tabs right" icon={<ChevronRight size={15} />} onClick={() => scrollTabs(320)} />
      </div>

      <section className="crawl-issue-summary" aria-label={`${state.tab} issue breakdown`}>
        <strong>{`${breakdown.affected} URLs with issues`}</strong>
        <span>
          {breakdown.types.length > 0
            ? `${breakdown.types.length} issue types detected`
            : "No detected issues in this category"}
        </span>
        {breakdown.types.length > 0 && (
          <div className="crawl-issue-filters">
            <Button small active={state.issueFilter === ANY_ISSUE} onClick={() => send({ kind: "issue", issue: ANY_ISSUE })}>
              All issues <span className="crawl-issue-count">{breakdown.affected}</span>
            </Button>
            {breakdown.filters.slice(0, 10).map((t) => (
              <Button key={t.label} small active={state.issueFilter === t.label} onClick={() => send({ kind: "issue", issue: t.label })}>
                {/* The count sits in a badge of its own: a label may itself start with a number
                    ("1 images missing alt text"). */}
                {t.label} <span className="crawl-issue-count">{t.count}</span>
              </Button>
            ))}
          </div>
        )}
      </section>

      {state.focus !== "" && (
        <div role="status" className="crawl-focus-banner">
          <Search size={14} aria-hidden="true" /> <strong>Dashboard issue:</strong> {state.focusTitle || "Filtered crawl evidence"}
          {` · ${shown.length} affected URLs`}
          <Button small onClick={() => send({ kind: "clear-focus" })}>Show all results</Button>
        </div>
      )}

      <DataTable<Row>
        rows={shown}
        columns={columns}
        rowKey={(r) => str(r.url)}
        searchableText={crawling ? undefined : (r) => str(r.url)}
        searchPlaceholder={`Search ${state.tab.toLowerCase()}…`}
        pageSizes={[10, 20, 50, 100]}
        empty={emptyText(crawling, total, state.tab, projectId, crawlId !== 0)}
        onRowClick={onOpenRow}
        toolbarActions={
          <Select ariaLabel="Crawl segment" value={state.segment} options={segmentOptions} onChange={(segment) => send({ kind: "segment", segment })} />
        }
        serverPagination={{
          page: state.page,
          pageSize: state.pageSize,
          total,
          onChange: (page, pageSize) => send({ kind: "page", page, pageSize }),
          onSortChange: (sort, direction) => send({ kind: "sort", sort, direction, crawling }),
          onQueryChange: (query) => send({ kind: "query", query }),
        }}
      />

      {crawls.length > 1 && (
        <section className="comparison-panel">
          <span className="kicker">CHANGE DETECTION</span>
          <h3>Compare with an earlier crawl</h3>
          <Select ariaLabel="Comparison crawl" placeholder="Select baseline" value={baselineId} options={baselineOptions} onChange={setBaselineId} />
          {comparison && (
            <div className="comparison-counts">
              <span>{`${comparison.added} Added`}</span>
              <span>{`${comparison.removed} Removed`}</span>
              <span>{`${comparison.changed} Changed`}</span>
            </div>
          )}
        </section>
      )}
    </div>
  );
}
