import { AlertTriangle, Clock, Gauge, Loader2, Play } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, messageOf, type JsonRecord } from "../../core/commands";
import { newestCrawlId, readCrawlPages } from "../../data/crawlPages";
import { cachedRequest, loadSelectedProject } from "../../data/requestCache";
import { exportFile } from "../../export/exportFile";
import { googlePropertiesOf } from "../../frame/projects";
import { Button, Field, Modal, PageHeader, Select, TextArea, TextInput, ViewLink, classNames } from "../../kit";
import { apiRequest } from "../../service/api";
import {
  ROTATION_CHOICES,
  URL_LIMITS,
  dueForDailyRun,
  jobState,
  parseCustomUrls,
  readCustomUrls,
  readResults,
  readRotationDays,
  readUrlLimit,
  rotationPeriod,
  runLighthouseBatch,
  selectLighthouseUrls,
  subscribeLighthouseJob,
  vitalValue,
  addCrawlRows,
  emptyCrawlPages,
  CRAWL_PAGE_MEMBERS,
  writeCustomUrls,
  writeRotationDays,
  writeUrlLimit,
  type CrawlPages,
  type JobState,
  type LighthouseResult,
} from "../lighthouse/lighthouse";
import {
  bandCounts,
  chartResults,
  filterRows,
  latestResults,
  meansOf,
  pageTypeOf,
  pathOf,
  projectResults,
  scoreBand,
  vitalRating,
  type StatusFilter,
} from "./performance";
import { VitalsDistributionChart } from "./VitalsDistributionChart";
import "./performance.css";

type Source = "gsc" | "custom";

export function VitalCard({ label, value, state }: { label: string; value: string; state: string }) {
  const tone = state === "Good" ? "good" : state === "Poor" ? "poor" : "needs";
  return (
    <article className={classNames("vital-card", tone)}>
      <Gauge size={18} aria-hidden="true" />
      <span className="vital-label">{label}</span>
      <strong className="vital-value">{value}</strong>
      <span className="vital-state">{state}</span>
    </article>
  );
}

const dateTime = (iso: string, fallback: string): string => {
  const t = iso ? Date.parse(iso) : Number.NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleString() : fallback;
};
const seconds = (ms: number): string => `${(ms / 1000).toFixed(1)} s`;

async function gscRows(property: string, previous: boolean): Promise<JsonRecord[]> {
  try {
    const path = `/keywords/gsc?property=${encodeURIComponent(property)}&days=28${previous ? "&period=previous" : ""}`;
    const answer = await apiRequest<{ rows?: unknown }>(path, { silent: true });
    return Array.isArray(answer?.rows) ? (answer.rows as JsonRecord[]) : [];
  } catch {
    // Without Search Console evidence the selection falls back to the crawl's pages.
    return [];
  }
}

// The newest stored crawl's pages as the selection reads them, taken in a page of rows at a time
// with the four members it needs: the crawl in one answer is seconds of this page's thread on a
// large crawl. Kept per crawl like a stored crawl (a finished crawl job drops it); a crawl that
// cannot be read selects from no pages, and is read again next time.
// The fill's hashes of the rotation period now are made as the pages come.
function newestCrawlPages(projectId: string): Promise<CrawlPages> {
  return newestCrawlId(projectId).then((crawlId) => {
    if (crawlId <= 0) return emptyCrawlPages();
    return cachedRequest(`local:crawl:${crawlId}:lighthouse-pages`, async () => {
      const pages = emptyCrawlPages(rotationPeriod(Date.now(), readRotationDays()));
      await readCrawlPages(crawlId, (rows) => addCrawlRows(pages, rows), undefined, CRAWL_PAGE_MEMBERS);
      return pages;
    });
  });
}

const TABS: { key: StatusFilter; label: string }[] = [
  { key: "all", label: "All" },
  { key: "poor", label: "Poor" },
  { key: "needs", label: "Needs improvement" },
  { key: "good", label: "Good" },
];

export function PerformanceView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [projectId, setProjectId] = useState("");
  const [loaded, setLoaded] = useState(false);
  const [crawlPages, setCrawlPages] = useState<CrawlPages>(emptyCrawlPages);
  const [current, setCurrent] = useState<JsonRecord[]>([]);
  const [previous, setPrevious] = useState<JsonRecord[]>([]);
  const [results, setResults] = useState<LighthouseResult[]>(readResults);
  const [job, setJob] = useState<JobState>(jobState);
  const [error, setError] = useState("");
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<StatusFilter>("all");
  const [pageNumber, setPageNumber] = useState(1);
  const [perPage, setPerPage] = useState("10");
  const [report, setReport] = useState<LighthouseResult | null>(null);
  const [urlLimit, setUrlLimit] = useState(readUrlLimit);
  const [rotationDays, setRotationDays] = useState(readRotationDays);
  const [source, setSource] = useState<Source>("gsc");
  const [customText, setCustomText] = useState("");
  const [chartSelection, setChartSelection] = useState("aggregate");
  const live = useRef(true);
  const viewRunning = useRef(false);
  const dailyChecked = useRef(new Set<string>());

  useEffect(() => {
    live.current = true;
    const projectRef = { id: "" };
    const unsubscribe = subscribeLighthouseJob((state) => {
      if (state.projectId && projectRef.id && state.projectId !== projectRef.id) return;
      setJob(state);
      setResults(readResults());
    });
    void (async () => {
      try {
        const id = await loadSelectedProject();
        if (!live.current) return;
        projectRef.id = id;
        setProjectId(id);
        if (!id) return;
        setCustomText(readCustomUrls(id));
        const search = invoke("load_project_google_properties", { projectId: id })
          .then(googlePropertiesOf)
          .catch(() => googlePropertiesOf(null))
          .then((properties) =>
            properties.gscProperty
              ? Promise.all([gscRows(properties.gscProperty, false), gscRows(properties.gscProperty, true)])
              : ([[], []] as [JsonRecord[], JsonRecord[]]),
          );
        const [crawl, rows] = await Promise.all([newestCrawlPages(id).catch(() => emptyCrawlPages()), search]);
        if (!live.current) return;
        setCrawlPages(crawl);
        setCurrent(rows[0]);
        setPrevious(rows[1]);
      } catch (reason) {
        if (live.current) setError(messageOf(reason));
      } finally {
        if (live.current) setLoaded(true);
      }
    })();
    return () => {
      live.current = false;
      unsubscribe();
    };
  }, []);

  const automatic = useMemo(
    () => selectLighthouseUrls(current, previous, crawlPages, urlLimit, Date.now(), rotationDays),
    [current, previous, crawlPages, urlLimit, rotationDays],
  );
  const custom = useMemo(() => parseCustomUrls(customText), [customText]);
  const urlList = source === "custom" ? custom : automatic;
  const project = useMemo(() => projectResults(results, projectId, crawlPages), [results, projectId, crawlPages]);
  const latest = useMemo(() => latestResults(project), [project]);
  const counts = bandCounts(latest);
  const means = meansOf(latest);
  const rows = filterRows(latest, search, status);
  const size = Number(perPage);
  const pages = Math.max(1, Math.ceil(rows.length / size));
  const pageNo = Math.min(pageNumber, pages);
  const shown = rows.slice((pageNo - 1) * size, pageNo * size);
  const chart = chartResults(latest, project, chartSelection);
  const running = job.running;

  const runBatch = useCallback(
    async (urls: readonly string[]) => {
      if (!projectId) return;
      viewRunning.current = true;
      try {
        await runLighthouseBatch(projectId, urls, {
          isViewRunning: () => false,
          setError: (text) => live.current && setError(text),
          onResults: (stored) => live.current && setResults(stored),
        });
      } finally {
        viewRunning.current = false;
        if (live.current) setResults(readResults());
      }
    },
    [projectId],
  );
  const start = () => {
    if (viewRunning.current) return;
    void runBatch(urlList.slice(0, urlLimit));
  };

  // Once per opening, project and UTC day: the automatic selection's pages without a fresh result.
  useEffect(() => {
    if (!loaded || !projectId || automatic.length === 0 || running) return;
    const key = `${projectId}:${new Date().toISOString().slice(0, 10)}`;
    if (dailyChecked.current.has(key)) return;
    dailyChecked.current.add(key);
    const due = dueForDailyRun(automatic, readResults(), projectId, Date.now());
    if (due.length > 0 && !viewRunning.current) void runBatch(due);
  }, [loaded, projectId, automatic, running, runBatch]);

  const changeFilter = (next: StatusFilter) => {
    setStatus(next);
    setPageNumber(1);
  };
  const exportReport = async (r: LighthouseResult) => {
    if (r.reportId === undefined) return;
    try {
      const html = await invoke("load_local_lighthouse_report", { reportId: r.reportId });
      await exportFile(projectId, `lighthouse-${Date.now()}.html`, String(html));
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const label = source === "custom" ? "Run custom test" : "Run GSC test";
  const percent = Math.round((job.done / Math.max(job.total, 1)) * 100);
  const chartOptions = [
    { value: "aggregate", label: `Aggregated · ${latest.length} URLs` },
    ...project
      .filter((r) => r.reportId !== undefined)
      .slice(0, 100)
      .map((r) => ({ value: String(r.reportId), label: `${pathOf(r.url)} · ${dateTime(r.runAt, "saved")}` })),
  ];
  const estimate = Math.max(2, Math.ceil(urlList.length * 0.7));

  return (
    <section className="performance-view" aria-label="Performance">
      <PageHeader
        kicker="LOCAL LAB PERFORMANCE"
        title="Lighthouse & Core Web Vitals"
        description={`Background mobile analysis of up to ${urlLimit} pages selected from Search Console evidence, rotation or a user-defined list. Latest crawl: ${crawlPages.indexable.length} indexable URLs.`}
        action={
          <div className="view-links">
            <ViewLink view="Monitoring" navigate={navigate}>
              Uptime and response times in Technical Monitoring
            </ViewLink>
            <Button variant="primary" icon={<Play size={16} aria-hidden="true" />} disabled={running || urlList.length === 0} onClick={start}>
              {running ? `${job.done}/${job.total} tested` : label}
            </Button>
          </div>
        }
      />
      {running ? (
        <div className="performance-progress" role="status" aria-live="polite" aria-busy="true">
          <Loader2 className="spin" size={18} aria-hidden="true" />
          <div className="performance-progress-text">
            <strong>Local Lighthouse analysis in progress</strong>
            <span>
              {`${job.done} of ${job.total} completed`}
              {job.activeUrl ? ` · ${job.activeUrl}` : ""}
            </span>
          </div>
          <span className="performance-progress-percent">{`${percent}%`}</span>
          <div className="performance-bar" aria-hidden="true">
            <span style={{ width: `${percent}%` }} />
          </div>
        </div>
      ) : null}
      {error ? (
        <p className="crawl-error performance-error">
          <AlertTriangle size={16} aria-hidden="true" />
          {error}
        </p>
      ) : null}

      <div className="performance-layout">
        <section className="panel performance-overview" aria-label="Performance overview">
          <div className="panel-head">
            <h2>Performance overview</h2>
            <span className="pill">Local Lighthouse · mobile</span>
          </div>
          <div className="vital-cards">
            <VitalCard
              label="Performance"
              value={means.performance === null ? "—" : `${means.performance}/100`}
              state={means.performance === null ? "No data" : vitalRating(means.performance, 90, 50)}
            />
            <VitalCard
              label="LCP"
              value={means.lcpSeconds === null ? "—" : `${means.lcpSeconds.toFixed(1)} s`}
              state={means.lcpSeconds === null ? "No data" : vitalRating(means.lcpSeconds, 2.5, 4, true)}
            />
            <VitalCard
              label="INP"
              value={means.inp === null ? "—" : `${Math.round(means.inp)} ms`}
              state={latest.length === 0 ? "No data" : means.inp === null ? "No lab data" : vitalRating(means.inp, 200, 500, true)}
            />
            <VitalCard
              label="CLS"
              value={means.cls === null ? "—" : means.cls.toFixed(2)}
              state={means.cls === null ? "No data" : vitalRating(means.cls, 0.1, 0.25, true)}
            />
          </div>
          <div className="performance-chart-head">
            <div>
              <h3>Core Web Vitals distribution</h3>
              <small>{chartSelection === "aggregate" ? `Aggregated chart · ${chart.length} tested URLs` : "Single saved Lighthouse test"}</small>
            </div>
            <Select ariaLabel="Limit chart to a saved test" value={chartSelection} options={chartOptions} onChange={setChartSelection} />
          </div>
          <VitalsDistributionChart results={chart} />
          <p className="performance-summary">
            {latest.length === 0
              ? "No local Lighthouse evidence has been collected yet."
              : `Aggregated from ${latest.length} tested URLs; ${Math.max(0, latest.length - means.passing)} require review. Hover or focus the chart to inspect exact values.`}
          </p>
        </section>

        <aside className="panel performance-setup" aria-label="Test setup">
          <h2>Test setup</h2>
          <div className="performance-field">
            <span className="performance-field-label">Source</span>
            <div className="performance-source">
              <Button small active={source === "gsc"} aria-pressed={source === "gsc"} disabled={running} onClick={() => setSource("gsc")}>
                GSC + rotation
              </Button>
              <Button small active={source === "custom"} aria-pressed={source === "custom"} disabled={running} onClick={() => setSource("custom")}>
                User-defined URLs
              </Button>
            </div>
          </div>
          {source === "custom" ? (
            <Field label="URLs to test (one per line)" note={`${custom.length} valid unique URLs · maximum 100`}>
              <TextArea
                rows={5}
                value={customText}
                disabled={running}
                placeholder={"https://example.com/\nhttps://example.com/pricing"}
                onChange={(event) => {
                  setCustomText(event.target.value);
                  if (projectId) writeCustomUrls(projectId, event.target.value);
                }}
              />
            </Field>
          ) : null}
          <div className="performance-field">
            <span className="performance-field-label">URLs per background run</span>
            <Select
              ariaLabel="URLs per Lighthouse run"
              value={String(urlLimit)}
              disabled={running}
              options={URL_LIMITS.map((n) => ({ value: String(n), label: `Up to ${n} URLs` }))}
              onChange={(value) => {
                setUrlLimit(Number(value));
                writeUrlLimit(Number(value));
              }}
            />
          </div>
          {source === "gsc" ? (
            <div className="performance-field">
              <span className="performance-field-label">Rotate additional pages</span>
              <Select
                ariaLabel="Lighthouse rotation interval"
                value={String(rotationDays)}
                disabled={running}
                options={ROTATION_CHOICES.map((n) => ({ value: String(n), label: n === 1 ? "Every day" : `Every ${n} days` }))}
                onChange={(value) => {
                  setRotationDays(Number(value));
                  writeRotationDays(Number(value));
                }}
              />
            </div>
          ) : null}
          <p className="performance-selected">
            <strong>{`${urlList.length}/${urlLimit} URLs selected`}</strong>
            <small>
              {source === "gsc"
                ? `Five business-priority GSC pages plus a deterministic sample rotating every ${rotationDays} day${rotationDays === 1 ? "" : "s"}.`
                : "Only the valid URLs entered above will be tested."}
            </small>
          </p>
          <p className="performance-estimate">
            <Clock size={16} aria-hidden="true" />
            <strong>{`~${estimate} minutes`}</strong>
            <small>Separate local renderer process · sequential mobile tests</small>
          </p>
          <Button variant="primary" className="performance-wide" disabled={running || urlList.length === 0} onClick={start}>
            {running ? `Background test ${job.done}/${job.total}` : "Run background performance test"}
          </Button>
          <small className="performance-note">
            {urlList.length > 0
              ? "The UI remains responsive while the renderer runs one isolated Chromium audit at a time."
              : source === "custom"
                ? "Enter at least one valid HTTP(S) URL."
                : "Connect Search Console and run a crawl to select priority pages."}
          </small>
        </aside>
      </div>

      <section className="panel performance-pages" aria-label="Pages requiring attention">
        <div className="panel-head">
          <h2>Pages requiring attention</h2>
          <div className="performance-tabs" role="group" aria-label="Score band">
            {TABS.map((t) => (
              <Button key={t.key} small active={status === t.key} aria-pressed={status === t.key} onClick={() => changeFilter(t.key)}>
                {`${t.label} ${counts[t.key]}`}
              </Button>
            ))}
          </div>
          <TextInput
            aria-label="Search pages"
            placeholder="Search pages…"
            value={search}
            onChange={(event) => {
              setSearch(event.target.value);
              setPageNumber(1);
            }}
          />
        </div>
        <div className="performance-table-wrap">
          <table className="performance-table">
            <thead>
              <tr>
                {["Page", "Type", "Performance", "LCP", "INP", "CLS", "Evidence", "Updated", "Action"].map((h) => (
                  <th key={h} scope="col">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.length === 0 ? (
                <tr>
                  <td colSpan={9} className="performance-empty-row">
                    No results match this view.
                  </td>
                </tr>
              ) : (
                shown.map((r) => (
                  <tr key={r.url}>
                    <td className="performance-page" title={r.url}>
                      {pathOf(r.url)}
                    </td>
                    <td>{pageTypeOf(r.url)}</td>
                    <td>
                      <span className={`score-dot ${scoreBand(r.performance)}`} aria-hidden="true" />
                      {r.performance}
                    </td>
                    <td>{seconds(vitalValue(r, "lcp"))}</td>
                    <td>{vitalValue(r, "inp") === 0 ? "—" : `${Math.round(vitalValue(r, "inp"))} ms`}</td>
                    <td>{vitalValue(r, "cls").toFixed(2)}</td>
                    <td>
                      <span className="pill">{`LOCAL LAB${r.cached ? " · CACHED" : ""}`}</span>
                    </td>
                    <td>{dateTime(r.runAt, "Saved result")}</td>
                    <td>
                      <Button small variant="ghost" onClick={() => setReport(r)}>
                        View details
                      </Button>
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        </div>
        <div className="performance-footer">
          <span>{rows.length === 0 ? "0 items" : `${(pageNo - 1) * size + 1}–${Math.min(rows.length, pageNo * size)} of ${rows.length}`}</span>
          <span className="performance-rows">
            Rows per page
            <Select
              ariaLabel="Rows per page"
              value={perPage}
              options={["10", "25", "50", "100"].map((v) => ({ value: v, label: v }))}
              onChange={(value) => {
                setPerPage(value);
                setPageNumber(1);
              }}
            />
          </span>
          <Button small aria-label="Previous page" disabled={pageNo <= 1} onClick={() => setPageNumber(pageNo - 1)}>
            ‹
          </Button>
          <span>{`${pageNo} / ${pages}`}</span>
          <Button small aria-label="Next page" disabled={pageNo >= pages} onClick={() => setPageNumber(pageNo + 1)}>
            ›
          </Button>
        </div>
      </section>

      <div className="performance-bottom">
        <section className="panel" aria-label="Core Web Vitals assessment">
          <h2>Core Web Vitals assessment</h2>
          <strong>{`${means.passing} of ${latest.length} URLs pass`}</strong>
          <div className="performance-bar" aria-hidden="true">
            <span style={{ width: `${latest.length ? (means.passing / latest.length) * 100 : 0}%` }} />
          </div>
          <small>Metrics are measured locally in headless Chromium. CrUX field data is a separate optional source.</small>
        </section>
        <section className="panel" aria-label="Most common issues">
          <h2>Most common issues</h2>
          <ul className="performance-issues">
            <li>
              <span>Slow LCP</span>
              <strong>{`${latest.filter((r) => vitalValue(r, "lcp") > 2500).length} pages`}</strong>
            </li>
            <li>
              <span>Low Lighthouse score</span>
              <strong>{`${latest.filter((r) => r.performance < 90).length} pages`}</strong>
            </li>
            <li>
              <span>Layout instability</span>
              <strong>{`${latest.filter((r) => vitalValue(r, "cls") > 0.1).length} pages`}</strong>
            </li>
          </ul>
        </section>
      </div>

      {report ? (
        <ReportDialog
          result={report}
          close={() => setReport(null)}
          exportHtml={() => void exportReport(report)}
          rerun={() => {
            setReport(null);
            void runBatch([report.url]);
          }}
        />
      ) : null}
    </section>
  );
}

function ReportDialog({ result, close, exportHtml, rerun }: { result: LighthouseResult; close: () => void; exportHtml: () => void; rerun: () => void }) {
  const inp = vitalValue(result, "inp");
  return (
    <Modal
      title="Performance report"
      close={close}
      closeLabel="Close Lighthouse report"
      className="lighthouse-report"
      kicker={`LOCAL LIGHTHOUSE · ${result.strategy.toUpperCase()}${result.cached ? " · CACHED" : ""}`}
    >
      <a href={result.url} target="_blank" rel="noopener noreferrer" className="lighthouse-report-url">
        {result.url}
      </a>
      <p className="lighthouse-report-score">
        <strong>{result.performance}</strong>/100 performance
      </p>
      <div className="lighthouse-tiles">
        <div>
          <span>LCP</span>
          <strong>{seconds(vitalValue(result, "lcp"))}</strong>
          <small>Target ≤ 2.5 s</small>
        </div>
        <div>
          <span>INP</span>
          <strong>{inp === 0 ? "No lab data" : `${Math.round(inp)} ms`}</strong>
          <small>Target ≤ 200 ms</small>
        </div>
        <div>
          <span>CLS</span>
          <strong>{vitalValue(result, "cls").toFixed(2)}</strong>
          <small>Target ≤ 0.10</small>
        </div>
        <div>
          <span>FCP</span>
          <strong>{seconds(vitalValue(result, "fcp"))}</strong>
          <small>First Contentful Paint</small>
        </div>
      </div>
      {result.reportId !== undefined ? (
        <Button variant="primary" onClick={exportHtml}>
          Export full Lighthouse HTML
        </Button>
      ) : null}
      <h3>Lighthouse recommendations</h3>
      {result.insights?.length ? (
        <ul className="lighthouse-insights">
          {result.insights.map((insight) => (
            <li key={insight.id}>
              <strong>{insight.title}</strong>
              {insight.displayValue ? <span className="pill">{insight.displayValue}</span> : null}
              <p>{insight.description || "Review this Lighthouse audit and apply the recommended optimization."}</p>
            </li>
          ))}
        </ul>
      ) : (
        <div className="lighthouse-no-insights">
          <p>This result was saved before detailed Lighthouse recommendations were enabled.</p>
          <Button onClick={rerun}>Rerun and save detailed report</Button>
        </div>
      )}
    </Modal>
  );
}
