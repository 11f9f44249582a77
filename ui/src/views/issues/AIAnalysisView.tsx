// "AI Analysis": the newest crawl's evidence as a prioritised backlog of issue groups, with
// filters, ignore and restore, a fix example per group, a live retest of a group's URLs, the
// hand-over to the results browser and the exports.
import { Bot, Eye, EyeOff, FileSearch, RefreshCw, Wrench } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { messageOf } from "../../core/commands";
import { loadSelectedProject } from "../../data/requestCache";
import { ExportMenu } from "../../export/ExportMenu";
import type { ExportFormat } from "../../export/exportTable";
import { showNotice } from "../../frame/notices";
import { PROJECT_CHANGE_EVENT } from "../../frame/projects";
import { DataTable, MetricCard, PageHeader, Select, ViewLink, ViewLoader, capitalize, type TableColumn } from "../../kit";
import { FixExampleDialog, RetestDialog } from "./IssueDialogs";
import {
  AI_PREFIX,
  AI_SOURCE,
  CATEGORIES,
  DEFAULT_FILTERS,
  adviceSummary,
  backlogFigures,
  filterBacklog,
  fixedSinceBaseline,
  impactWeight,
  initialCategory,
  isAiFinding,
  issueGroups,
  sourceOf,
  sourceOptions,
  type Category,
  type IssueFilters,
  type IssueGroup,
  type MarkedRow,
} from "./issueEngine";
import { exportBacklog, exportIssueGroup } from "./issueExports";
import { handOverToResults } from "./retest";
import { useIssueBacklog } from "./useIssueBacklog";
import "./issues.css";

const CATEGORY_KEY = "analysis-category-filter";
const SCROLL_KEY = "analysis-scroll-to-list";
const NO_ROWS: MarkedRow[] = [];
const grouped = (n: number) => new Intl.NumberFormat().format(n);

function session(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function takeSession(key: string): string | null {
  const storage = session();
  if (!storage) return null;
  try {
    const value = storage.getItem(key);
    storage.removeItem(key);
    return value;
  } catch {
    return null;
  }
}

interface Props {
  navigate: (view: string) => void;
}

export function AIAnalysisView({ navigate }: Props) {
  const [projectId, setProjectId] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let current = true;
    loadSelectedProject()
      .then((id) => current && setProjectId(typeof id === "string" && id ? id : null))
      .catch(() => current && setProjectId(null));
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent<{ projectId?: unknown }>).detail;
      const next = detail && typeof detail.projectId === "string" && detail.projectId ? detail.projectId : null;
      setProjectId(next);
    };
    window.addEventListener(PROJECT_CHANGE_EVENT, onChange);
    return () => {
      current = false;
      window.removeEventListener(PROJECT_CHANGE_EVENT, onChange);
    };
  }, []);
  if (projectId === undefined) return <ViewLoader view="AI Analysis" message="Loading verified crawl evidence…" />;
  return <Backlog projectId={projectId} navigate={navigate} />;
}

function Backlog({ projectId, navigate }: { projectId: string | null; navigate: (view: string) => void }) {
  const { data, loading, setIgnored, retest, runRetest, withUrls, closeRetest } = useIssueBacklog(projectId);
  const [handover] = useState(() => ({ category: initialCategory(takeSession(CATEGORY_KEY)), scroll: takeSession(SCROLL_KEY) === "1" }));
  const [filters, setFilters] = useState<IssueFilters>({ ...DEFAULT_FILTERS, category: handover.category });
  const [example, setExample] = useState<IssueGroup | null>(null);
  const tabs = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);

  const rows = data.rows ?? NO_ROWS;
  const baseline = data.baseline ?? NO_ROWS;
  const groups = useMemo(() => issueGroups(data.stored, rows, baseline), [data.stored, rows, baseline]);
  const figures = useMemo(() => backlogFigures(groups, data.rowCount), [groups, data.rowCount]);
  const fixed = useMemo(
    () => (data.rows && data.baseline ? fixedSinceBaseline(data.rows, data.baseline) : null),
    [data.rows, data.baseline],
  );
  const { counts, shown } = useMemo(() => filterBacklog(groups, filters), [groups, filters]);
  const sources = useMemo(() => sourceOptions(groups), [groups]);

  useEffect(() => {
    if (loading || scrolled.current || !handover.scroll) return;
    scrolled.current = true;
    tabs.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [loading, handover.scroll]);

  const openPages = useCallback(
    (group: IssueGroup) => {
      handOverToResults(group, session());
      navigate("Site Crawl");
    },
    [navigate],
  );

  const exportOne = useCallback(
    (group: IssueGroup, format: ExportFormat) => {
      if (!projectId) return;
      withUrls(group)
        .then((full) => exportIssueGroup(projectId, full, format))
        .catch((reason: unknown) => showNotice(messageOf(reason), "error"));
    },
    [projectId, withUrls],
  );

  const exportAll = async (format: ExportFormat) => {
    if (!projectId) return;
    try {
      // One group's list at a time: each answer stays small enough to read in one short task.
      const full: IssueGroup[] = [];
      for (const group of groups) full.push(await withUrls(group));
      await exportBacklog(projectId, format, {
        groups: full,
        rowCount: data.rowCount,
        score: figures.score,
        occurrences: figures.occurrences,
        fixed: fixed ?? 0, // the menu stays disabled until the rows are read
        generatedAt: new Date(),
      });
    } catch (reason) {
      showNotice(messageOf(reason), "error");
    }
  };

  const retestRunning = retest?.running ?? false;
  const columns = useMemo<TableColumn<IssueGroup>[]>(
    () => [
      {
        id: "issue",
        label: "Issue",
        width: "28%",
        sortValue: (g) => g.title.toLowerCase(),
        render: (g) => {
          const summary = adviceSummary(g.detail);
          return (
            <div className="issue-cell">
              <strong>{g.title}</strong>
              {summary && <span className="issue-summary">{summary}</span>}
            </div>
          );
        },
      },
      {
        id: "source",
        label: "Source",
        width: "13%",
        sortValue: sourceOf,
        render: (g) => (
          <span className="issue-source">
            {isAiFinding(g) && (
              <span className="pill ai-pill">
                <Bot size={12} aria-hidden="true" /> AI
              </span>
            )}
            <span className="pill">{sourceOf(g).startsWith(AI_PREFIX) ? sourceOf(g).slice(AI_PREFIX.length) : sourceOf(g)}</span>
          </span>
        ),
      },
      { id: "affected", label: "Affected", width: "10%", sortValue: (g) => g.count, render: (g) => grouped(g.count) },
      {
        id: "impact",
        label: "Value",
        width: "10%",
        sortValue: (g) => impactWeight(g.impact),
        render: (g) => <span className={`impact-pill ${g.impact.toLowerCase()}`}>{g.impact}</span>,
      },
      { id: "priority", label: "Priority", width: "9%", sortValue: (g) => g.priority, render: (g) => <strong>{g.priority}</strong> },
      {
        id: "status",
        label: "Status",
        width: "9%",
        sortValue: (g) => g.status ?? "active",
        render: (g) =>
          g.status === "ignored" ? <span className="lifecycle ignored">Ignored</span> : <span className="lifecycle">{g.lifecycle}</span>,
      },
      {
        id: "actions",
        label: "Actions",
        width: "21%",
        render: (g) => (
          <div className="issue-actions">
            <button type="button" className="icon-button" title="Fix instructions" aria-label="Fix instructions" onClick={() => setExample(g)}>
              <Wrench size={15} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="icon-button"
              title="Recheck"
              aria-label="Recheck"
              disabled={retestRunning}
              onClick={() => void runRetest(g)}
            >
              <RefreshCw size={15} aria-hidden="true" />
            </button>
            {g.status === "ignored" ? (
              <button type="button" className="icon-button" title="Restore issue" aria-label="Restore issue" onClick={() => void setIgnored(g)}>
                <Eye size={15} aria-hidden="true" />
              </button>
            ) : (
              <button type="button" className="icon-button" title="Ignore issue" aria-label="Ignore issue" onClick={() => void setIgnored(g)}>
                <EyeOff size={15} aria-hidden="true" />
              </button>
            )}
            <ExportMenu compact label="Export issue" onExport={(format) => exportOne(g, format)} />
            <button type="button" className="icon-button" title="Open affected pages" aria-label="Open affected pages" onClick={() => openPages(g)}>
              <FileSearch size={15} aria-hidden="true" />
            </button>
          </div>
        ),
      },
    ],
    [retestRunning, runRetest, setIgnored, exportOne, openPages],
  );

  if (loading) return <ViewLoader view="AI Analysis" message="Loading verified crawl evidence…" />;

  if (!projectId || data.rowCount === 0) {
    return (
      <div className="issues-view">
        <PageHeader
          kicker="VERIFIED CRAWL INTELLIGENCE"
          title="AI Analysis"
          action={
            <ViewLink view="SEO AI Autopilot" navigate={navigate}>
              Recurring audits in SEO AI Autopilot
            </ViewLink>
          }
        />
        <section className="panel issues-empty">
          <h2>No crawl evidence</h2>
          <button type="button" className="button-primary" onClick={() => navigate("Site Crawl")}>
            Start site crawl
          </button>
        </section>
      </div>
    );
  }

  const sourceLabel = filters.source === AI_SOURCE ? "AI detected" : filters.source;
  const chips: { label: string; value: string; reset: Partial<IssueFilters> }[] = [];
  if (filters.category !== DEFAULT_FILTERS.category) chips.push({ label: "Category", value: capitalize(filters.category), reset: { category: "all" } });
  if (filters.source !== DEFAULT_FILTERS.source) chips.push({ label: "Source", value: sourceLabel, reset: { source: "all" } });
  if (filters.status !== DEFAULT_FILTERS.status) {
    chips.push({ label: "Status", value: filters.status === "all" ? "All statuses" : filters.status, reset: { status: "active" } });
  }
  const fixedText = fixed === null ? "…" : grouped(fixed);

  return (
    <div className="issues-view">
      <PageHeader
        kicker="EVIDENCE-BASED PRIORITIZATION"
        title="AI Analysis"
        description={`Impact × confidence ÷ effort. Generated from ${grouped(data.rowCount)} URLs and compared with the previous crawl.`}
        action={
          <div className="view-links">
            <ViewLink view="SEO AI Autopilot" navigate={navigate}>
              Recurring audits in SEO AI Autopilot
            </ViewLink>
            <ExportMenu label="Export all" disabled={fixed === null} onExport={(format) => void exportAll(format)} />
          </div>
        }
      />
      {data.liveState !== null && (
        <div role="status" className="issues-live-banner">
          <strong>Analyzing the current crawl snapshot</strong>
          <span>
            {grouped(data.rowCount)} collected URLs · crawl {data.liveState}. Results are partial and will update after reopening this view or
            when the crawl finishes.
          </span>
        </div>
      )}
      <div className="issues-tiles">
        <MetricCard label="technical score" value={grouped(figures.score)} />
        <MetricCard label="active issue groups" value={grouped(figures.active)} />
        <MetricCard label="fixed since baseline" value={fixedText} />
        <MetricCard label="new issue groups" value={grouped(figures.newGroups)} />
      </div>
      <div className="issues-categories" role="group" aria-label="Issue category filters" ref={tabs}>
        {CATEGORIES.map((category: Category) => (
          <button
            key={category}
            type="button"
            aria-pressed={filters.category === category}
            className={filters.category === category ? "is-active" : undefined}
            onClick={() => setFilters((f) => ({ ...f, category }))}
          >
            {capitalize(category)} <span className="issues-category-count">{grouped(counts[category])}</span>
          </button>
        ))}
      </div>
      <DataTable
        className="issues-table"
        title="Optimization backlog"
        subtitle={`${grouped(figures.active)} active · ${grouped(figures.ignored)} ignored · ${fixedText} fixed since baseline`}
        rows={shown}
        columns={columns}
        rowKey={(g) => g.id}
        searchableText={(g) => `${g.title} ${g.detail} ${g.issueClass ?? ""} ${g.issueType ?? ""}`}
        searchPlaceholder="Search issues…"
        pageSizes={[10, 25, 50, 100]}
        initialSort={{ id: "priority", direction: "desc" }}
        toolbarActions={
          <div className="issues-toolbar">
            <Select
              ariaLabel="Filter by source"
              value={filters.source}
              options={[
                { value: "all", label: "All sources" },
                { value: AI_SOURCE, label: "AI detected" },
                ...sources.map((s) => ({ value: s, label: s })),
              ]}
              onChange={(source) => setFilters((f) => ({ ...f, source }))}
            />
            <Select
              ariaLabel="Issue status"
              value={filters.status}
              options={[
                { value: "active", label: "Active issues" },
                { value: "ignored", label: "Ignored issues" },
                { value: "all", label: "All statuses" },
              ]}
              onChange={(status) => setFilters((f) => ({ ...f, status: status as IssueFilters["status"] }))}
            />
          </div>
        }
        filterTrail={
          chips.length > 0 ? (
            <div className="issues-filter-trail">
              <span>Filters</span>
              {chips.map((chip) => (
                <button key={chip.label} type="button" className="pill" onClick={() => setFilters((f) => ({ ...f, ...chip.reset }))}>
                  {chip.label}: {chip.value} ×
                </button>
              ))}
              <button type="button" className="text-button" onClick={() => setFilters({ ...DEFAULT_FILTERS })}>
                Clear all
              </button>
            </div>
          ) : undefined
        }
        empty={
          <div>
            <h3>No issues in this view</h3>
            <p>Change or clear the filters, or run a new analysis.</p>
          </div>
        }
      />
      <p className="ai-disclosure">
        <strong>Evidence:</strong> deterministic crawl comparison. Rankings are not promised; actions must be validated against Search Console
        after release.
      </p>
      {example && (
        <FixExampleDialog
          group={example}
          close={() => setExample(null)}
          onExport={(format) => exportOne(example, format)}
          onOpenPages={() => openPages(example)}
        />
      )}
      {retest && <RetestDialog run={retest} close={closeRetest} again={() => void runRetest(retest.group)} />}
    </div>
  );
}
