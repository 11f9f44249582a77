// The first workspace view: the selected project's health from its newest stored crawl, its
// search evidence, the shared analysis run, the weekly autopilot and the tracked phrases.
import { useCallback, useEffect, useMemo, useState, type FormEvent } from "react";
import { ArrowDown, ArrowUp, Bot, Trash2 } from "lucide-react";
import { invoke } from "../../core/commands";
import { countAffectedUrls, listCrawlViews, listIssueGroups, listRecommendationSummaries, loadSelectedProject } from "../../data/requestCache";
import { siteAccess } from "../../data/siteAccess";
import { PROJECT_CHANGE_EVENT, fetchProjects, type Project } from "../../frame/projects";
import { apiRequest } from "../../service/api";
import { runCompleteAnalysis, subscribeAnalysisRun } from "../../analysis/analysisRun";
import { providerSetupMessage } from "../setupNeeded";
import {
  Button,
  IconButton,
  MetricTrendChart,
  PageHeader,
  PositionDistribution,
  PositionTrendChart,
  Select,
  TextInput,
  TrafficTrendChart,
  ViewLink,
  ViewLoader,
  classNames,
  formatCount,
  issueSeverityClass,
} from "../../kit";
import {
  addPhrase,
  addRecommended,
  autopilotSchedules,
  changeNote,
  ga4DaysOf,
  gscDaysOf,
  observationsOf,
  positionDrilldown,
  handOverToAnalysis,
  handOverToOpportunities,
  healthVerdict,
  impressionsNote,
  num,
  passedChecks,
  phraseMatch,
  phrasesFromAnswer,
  readTrackedPhrases,
  recommendationContext,
  searchChanges,
  searchTotals,
  siteHealth,
  topIssues,
  topKeywords,
  writeTrackedPhrases,
  type Ga4Day,
  type GscDay,
  type IssueFilter,
  type JsonRecord,
  type TrackedPhrase,
} from "./overview";
import "./overview.css";

interface Props {
  onNav: (view: string) => void;
}

interface ProjectData {
  crawledPages: number;
  groups: JsonRecord[];
  // The distinct URLs of the groups not ignored (counted by the core over the stored lists).
  affected: number;
  recommendations: JsonRecord[];
  current: JsonRecord[];
  previous: JsonRecord[];
  gscDays: GscDay[];
  ga4Days: Ga4Day[];
  schedules: JsonRecord[];
  // Why there are no Search Console figures ("" when they come from a set-up provider).
  searchNote: string;
}

const EMPTY: ProjectData = { crawledPages: 0, groups: [], affected: 0, recommendations: [], current: [], previous: [], gscDays: [], ga4Days: [], schedules: [], searchNote: "" };
const NO_PROPERTY = "No Search Console property is chosen for this project: choose one in Settings → Integrations.";
const PERIODS = [{ value: "28", label: "Last 28 days" }];
const FILTERS: IssueFilter[] = ["all", "critical", "warning", "opportunity"];
const FILTER_LABEL: Record<IssueFilter, string> = { all: "All", critical: "Critical", warning: "Warning", opportunity: "Opportunity" };

const isRecord = (value: unknown): value is JsonRecord => value !== null && typeof value === "object" && !Array.isArray(value);
const rowsOf = (answer: unknown): JsonRecord[] => (isRecord(answer) && Array.isArray(answer.rows) ? answer.rows.filter(isRecord) : []);
const listOf = (answer: unknown): JsonRecord[] => (Array.isArray(answer) ? answer.filter(isRecord) : []);
const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
const enc = encodeURIComponent;

// A failed provider call leaves its panel empty; the client has shown its notice already.
const orEmpty = (request: Promise<unknown>, pick: (answer: unknown) => JsonRecord[]) => request.then(pick, () => []);

// The newest stored crawl's figures: its row count, its groups without their URL lists and the
// number of distinct URLs they name. A large crawl's lists run to megabytes, and this page only
// counts them.
async function loadCrawlFigures(projectId: string, force: boolean) {
  const [views, recommendations] = await Promise.all([listCrawlViews(projectId, force), listRecommendationSummaries(projectId, force)]);
  const newest = Array.isArray(views) ? views[0] : undefined;
  const crawlId = typeof newest?.id === "number" ? newest.id : 0;
  const [groups, affected] = crawlId
    ? await Promise.all([listIssueGroups(projectId, crawlId, force), countAffectedUrls(projectId, crawlId, force)])
    : [[], 0];
  return {
    crawledPages: num(newest?.urlCount),
    groups: listOf(groups),
    affected: num(affected),
    recommendations: listOf(recommendations),
  };
}

async function loadProjectData(projectId: string, domain: string, period: string, force: boolean): Promise<ProjectData> {
  const base = await loadCrawlFigures(projectId, force);
  const settingsAnswer = await apiRequest<unknown>("/settings");
  const settings = isRecord(settingsAnswer) ? settingsAnswer : {};
  const gsc = text(settings.gscProperty);
  const ga4 = text(settings.ga4Property);
  const none = Promise.resolve<JsonRecord[]>([]);
  // Keeps a recent home-page Lighthouse report ready for Performance and the analysis.
  siteAccess(projectId)
    .then((access) => invoke("run_local_lighthouse", { projectId, url: domain, force: false, ...access }))
    .catch(() => undefined);
  const [current, previous, gscRows, ga4Rows, schedules, googleSetup] = await Promise.all([
    gsc ? orEmpty(apiRequest(`/keywords/gsc?property=${enc(gsc)}&days=${period}`), rowsOf) : none,
    gsc ? orEmpty(apiRequest(`/keywords/gsc?property=${enc(gsc)}&days=${period}&period=previous`), rowsOf) : none,
    gsc ? orEmpty(apiRequest(`/integrations/google/data?service=gsc&property=${enc(gsc)}&dimension=date`), rowsOf) : none,
    ga4 ? orEmpty(apiRequest(`/integrations/google/data?service=ga4&property=${enc(ga4)}&dimension=date&organic=true`), rowsOf) : none,
    orEmpty(apiRequest("/schedules"), listOf),
    providerSetupMessage("google"),
  ]);
  return {
    ...base,
    current,
    previous,
    gscDays: gscDaysOf(gscRows),
    ga4Days: ga4DaysOf(ga4Rows),
    schedules: autopilotSchedules(schedules, projectId),
    searchNote: googleSetup || (gsc ? "" : NO_PROPERTY),
  };
}

function HealthRing({ health }: { health: number | null }) {
  const circumference = 2 * Math.PI * 42;
  const filled = ((health ?? 0) / 100) * circumference;
  return (
    <svg className="overview-ring" viewBox="0 0 100 100" aria-hidden="true">
      <circle cx="50" cy="50" r="42" className="overview-ring-track" />
      <circle cx="50" cy="50" r="42" className="overview-ring-fill" strokeDasharray={`${filled} ${circumference}`} transform="rotate(-90 50 50)" />
    </svg>
  );
}

export function OverviewView({ onNav }: Props) {
  const [ready, setReady] = useState(false);
  const [projects, setProjects] = useState<Project[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [period, setPeriod] = useState("28");
  const [data, setData] = useState<ProjectData>(EMPTY);
  const [phrases, setPhrases] = useState<TrackedPhrase[]>([]);
  const [run, setRun] = useState({ running: false, progress: 0, status: "" });
  const [filter, setFilter] = useState<IssueFilter>("all");
  const [visibilityTab, setVisibilityTab] = useState<"positions" | "clicks" | "impressions">("positions");
  const [showPhrases, setShowPhrases] = useState(false);
  const [draft, setDraft] = useState("");
  const [recommending, setRecommending] = useState(false);
  const [togglingAutopilot, setTogglingAutopilot] = useState(false);

  useEffect(() => {
    let current = true;
    Promise.allSettled([fetchProjects(), loadSelectedProject()]).then(([list, selected]) => {
      if (!current) return;
      const listed = list.status === "fulfilled" && Array.isArray(list.value) ? list.value : [];
      const id = selected.status === "fulfilled" ? selected.value : "";
      setProjects(listed);
      setSelectedId(listed.some((p) => String(p.id) === id) ? id : "");
      setReady(true);
    });
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent<{ projectId?: unknown }>).detail;
      setSelectedId(detail && typeof detail.projectId === "string" ? detail.projectId : "");
    };
    window.addEventListener(PROJECT_CHANGE_EVENT, onChange);
    return () => {
      current = false;
      window.removeEventListener(PROJECT_CHANGE_EVENT, onChange);
    };
  }, []);

  const project = projects.find((p) => String(p.id) === selectedId);
  const projectId = project ? String(project.id) : "";
  const domain = project?.domain ?? "";

  useEffect(() => {
    let current = true;
    if (!projectId) {
      setData(EMPTY);
      setPhrases([]);
      return;
    }
    setPhrases(readTrackedPhrases(projectId));
    // Another project's figures must not stand while this one's load.
    setData(EMPTY);
    loadProjectData(projectId, domain, period, false).then(
      (loaded) => current && setData(loaded),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [projectId, domain, period]);

  useEffect(
    () =>
      subscribeAnalysisRun((state) => {
        if (state.projectId !== "" && state.projectId !== projectId) return;
        setRun({ running: state.running, progress: state.progress, status: state.error ?? state.stage });
        if (!state.running && state.progress === 100 && projectId) {
          loadCrawlFigures(projectId, true).then(
            (figures) => setData((old) => ({ ...old, ...figures })),
            () => undefined,
          );
        }
      }),
    [projectId],
  );

  const items = useMemo(() => topIssues(data.groups), [data.groups]);
  const affected = data.affected;
  const health = siteHealth(data.crawledPages, affected);
  const verdict = healthVerdict(health, affected);
  const now = searchTotals(data.current);
  const changes = searchChanges(now, searchTotals(data.previous));
  const { current: currentRows, previous: previousRows } = data;
  const keywords = useMemo(() => topKeywords(currentRows, previousRows), [currentRows, previousRows]);
  const counts: Record<IssueFilter, number> = { all: items.length, critical: 0, warning: 0, opportunity: 0 };
  for (const item of items) counts[item.severity.toLowerCase() as IssueFilter] += 1;
  const shown = (filter === "all" ? items : items.filter((i) => i.severity.toLowerCase() === filter)).slice(0, 5);
  const autopilotOn = data.schedules.length > 0;
  const finished = !run.running && run.progress === 100;

  const updatePhrases = useCallback(
    (next: TrackedPhrase[]) => {
      setPhrases(next);
      writeTrackedPhrases(projectId, next);
    },
    [projectId],
  );

  const openAnalysis = (target: IssueFilter, issueId?: string) => {
    handOverToAnalysis(target, issueId);
    onNav("AI Analysis");
  };
  const reviewIssue = (id: string) => {
    const group = data.groups.find((g) => text(g.id) === id);
    openAnalysis(group ? issueSeverityClass({ impact: text(group.impact), priority: num(group.priority) }) : "all", id);
  };
  const openOpportunities = (filters: Record<string, unknown>) => {
    handOverToOpportunities(filters);
    onNav("SEO Opportunities");
  };

  const toggleAutopilot = async () => {
    setTogglingAutopilot(true);
    try {
      if (autopilotOn) {
        await Promise.all(data.schedules.map((s) => apiRequest(`/schedules/${enc(text(s.id))}`, { method: "DELETE" })));
        setData((old) => ({ ...old, schedules: [] }));
      } else {
        const created = await apiRequest<unknown>("/schedules", {
          method: "POST",
          body: JSON.stringify({ projectId: project?.id, name: "SEO Autopilot full audit", cadence: "weekly", action: "seo-autopilot" }),
        });
        setData((old) => ({ ...old, schedules: isRecord(created) ? [created] : [] }));
      }
    } catch {
      // The client's notice says what failed; the toggle keeps its state.
    } finally {
      setTogglingAutopilot(false);
    }
  };

  const recommend = async () => {
    setRecommending(true);
    try {
      const answer = await apiRequest<unknown>("/ai/generate", {
        method: "POST",
        body: JSON.stringify({
          task: "Return exactly 8 relevant SEO phrases to track, one per line, no numbering.",
          topic: `${project?.name ?? ""} ${domain}`,
          context: recommendationContext(data.current),
        }),
      });
      const content = isRecord(answer) ? text(answer.content) : "";
      updatePhrases(addRecommended(phrases, phrasesFromAnswer(content)));
    } catch {
      // Shown by the client's notice.
    } finally {
      setRecommending(false);
    }
  };

  const submitPhrase = (event: FormEvent) => {
    event.preventDefault();
    const next = addPhrase(phrases, draft);
    if (next.length !== phrases.length) {
      updatePhrases(next);
      setDraft("");
    }
  };

  if (!ready) return <ViewLoader view="Overview" message="Loading verified SEO evidence and project data…" />;

  const header = (
    <PageHeader
      kicker="SITE OVERVIEW"
      title={project?.name || "Overview"}
      description={project?.domain || "Select a project to view verified SEO evidence."}
      action={
        project && (
          <div className="overview-actions">
            <Select ariaLabel="Reporting period" value={period} options={PERIODS} onChange={setPeriod} />
            <Button onClick={() => onNav("Reports")}>View full report</Button>
            <Button
              variant="primary"
              disabled={run.running}
              onClick={() => {
                runCompleteAnalysis(project).catch(() => undefined);
              }}
            >
              {run.running ? "Analysis running…" : "Run AI analysis"}
            </Button>
            <IconButton
              className={classNames("overview-autopilot", autopilotOn && "enabled")}
              label={autopilotOn ? "Disable AI Autopilot" : "Enable AI Autopilot"}
              icon={
                <>
                  <Bot size={16} aria-hidden="true" />
                  <span className="overview-autopilot-dot" aria-hidden="true" />
                </>
              }
              active={autopilotOn}
              disabled={togglingAutopilot}
              onClick={() => void toggleAutopilot()}
            />
            <ViewLink view="SEO AI Autopilot" navigate={onNav} label="Open SEO AI Autopilot">
              Autopilot
            </ViewLink>
          </div>
        )
      }
    />
  );

  if (!project) {
    return (
      <section className="overview-view" aria-label="Overview">
        {header}
        <div className="panel overview-empty">
          <h2>No project selected</h2>
          <Button variant="primary" onClick={() => onNav("Projects")}>
            Manage projects
          </Button>
        </div>
      </section>
    );
  }

  return (
    <section className="overview-view" aria-label="Overview">
      {header}
      {(run.running || run.status !== "") && (
        <div className="panel overview-run" role="status" aria-live="polite">
          <div className="overview-run-text">
            <span>{run.status}</span>
            {finished && <strong className="overview-run-complete">Complete</strong>}
            {finished && (
              <Button small onClick={() => onNav("Reports")}>
                Open report
              </Button>
            )}
          </div>
          <div className="overview-run-bar">
            <span style={{ width: `${run.progress}%` }} />
          </div>
        </div>
      )}

      <div className="overview-summary">
        <div className="panel overview-health">
          <h2>Site Health</h2>
          <div className="overview-health-body">
            <div className="overview-ring-box">
              <HealthRing health={health} />
              <div className="overview-ring-value">
                <strong>{health ?? "—"}</strong>
                <span>/100</span>
              </div>
            </div>
            <div>
              <strong className="overview-verdict">{verdict.title}</strong>
              <p>{verdict.note}</p>
            </div>
          </div>
          <ViewLink view="Monitoring" navigate={onNav} className="overview-monitoring-link">
            Watch key pages in Technical Monitoring
          </ViewLink>
        </div>
        <div className="overview-tiles">
          <div className="panel overview-tile">
            <span>Crawled Pages</span>
            <strong>{formatCount(data.crawledPages)}</strong>
            <small>{counts.critical > 0 ? `${counts.critical} critical issue groups` : "No critical issues"}</small>
          </div>
          <div className="panel overview-tile">
            <span>Affected URLs</span>
            <strong>{formatCount(affected)}</strong>
          </div>
          <div className="panel overview-tile">
            <span>Passed Checks</span>
            <strong>{passedChecks(data.crawledPages, items.length)}</strong>
          </div>
          <div className="panel overview-tile">
            <span>Total Impressions</span>
            <strong>{data.searchNote ? "—" : formatCount(now.impressions)}</strong>
            <small>{data.searchNote || impressionsNote(changes.impressions)}</small>
          </div>
          <div className="panel overview-tile">
            <span>Average Position</span>
            <strong>{data.searchNote ? "—" : formatCount(now.position, 1)}</strong>
            <small>{data.searchNote ? "Not set up" : changeNote(changes.position)}</small>
          </div>
          <div className="panel overview-tile">
            <span>Click-Through Rate</span>
            <strong>{data.searchNote || now.ctr === null ? "—" : `${now.ctr.toFixed(1)}%`}</strong>
            <small>{data.searchNote ? "Not set up" : changeNote(changes.ctr, " pp")}</small>
          </div>
        </div>
        <div className="panel overview-trend">
          <h2>Traffic Trend</h2>
          <TrafficTrendChart days={data.gscDays} ga4Days={data.ga4Days} />
        </div>
      </div>

      <div className="overview-row">
        <div className="panel overview-issues">
          <h2>Top Issues</h2>
          <div className="overview-filters" role="group" aria-label="Issue severity">
            {FILTERS.map((f) => (
              <Button key={f} small active={filter === f} aria-pressed={filter === f} onClick={() => setFilter(f)}>
                {FILTER_LABEL[f]} <span className="overview-count">{counts[f]}</span>
              </Button>
            ))}
          </div>
          {shown.length === 0 ? (
            <p className="overview-muted">No issues detected by the current crawl checks.</p>
          ) : (
            <ul className="overview-list">
              {shown.map((item) => (
                <li key={item.id} className="overview-issue">
                  <span className={`overview-dot ${item.severity.toLowerCase()}`} aria-hidden="true">
                    !
                  </span>
                  <div>
                    <strong>{item.title}</strong>
                    <small>{item.detail}</small>
                  </div>
                  <span className="overview-muted">
                    {item.pages} {item.pages === 1 ? "page" : "pages"}
                  </span>
                  <Button small aria-label={`Review ${item.title}`} onClick={() => reviewIssue(item.id)}>
                    Review
                  </Button>
                </li>
              ))}
            </ul>
          )}
          <button type="button" className="overview-link" onClick={() => openAnalysis(filter)}>
            View all issues
          </button>
        </div>
        <div className="panel overview-actions-panel">
          <h2>Recommended Actions</h2>
          {data.recommendations.length === 0 ? (
            <p className="overview-muted">No preprocessed recommendations are available.</p>
          ) : (
            <ul className="overview-list">
              {data.recommendations.slice(0, 5).map((rec) => (
                <li key={text(rec.id)} className="overview-action">
                  <div>
                    <strong>{text(rec.title)}</strong>
                    <small>{num(rec.affectedCount)} affected URLs</small>
                  </div>
                  <Button small aria-label={`Review ${text(rec.title)} in AI Analysis`} onClick={() => onNav("AI Analysis")}>
                    Review
                  </Button>
                </li>
              ))}
            </ul>
          )}
          <button type="button" className="overview-link" onClick={() => onNav("AI Analysis")}>
            View all in AI Analysis
          </button>
        </div>
      </div>

      <div className="overview-row">
        <div className="panel overview-visibility">
          <h2>Search Visibility</h2>
          <div className="overview-filters" role="tablist" aria-label="Search visibility">
            {(["positions", "clicks", "impressions"] as const).map((tab) => (
              <Button key={tab} small role="tab" aria-selected={visibilityTab === tab} active={visibilityTab === tab} onClick={() => setVisibilityTab(tab)}>
                {tab === "positions" ? "Positions" : tab === "clicks" ? "Clicks" : "Impressions"}
              </Button>
            ))}
          </div>
          <div className="overview-visibility-body">
            {visibilityTab === "positions" ? (
              <PositionTrendChart days={data.gscDays} />
            ) : (
              <MetricTrendChart days={data.gscDays} metric={visibilityTab} />
            )}
            <PositionDistribution
              rows={observationsOf(data.current)}
              unavailable={data.searchNote || undefined}
              onOpen={(min, max, label) => openOpportunities(positionDrilldown(min, max, label))}
            />
          </div>
          <button type="button" className="overview-link" onClick={() => openOpportunities({})}>
            View all SEO opportunities
          </button>
        </div>
        <div className="panel overview-keywords">
          <h2>Top Keywords</h2>
          {keywords.length === 0 ? (
            <p className="overview-muted">Connect GSC to display top keywords.</p>
          ) : (
            <table className="overview-table">
              <thead>
                <tr>
                  <th>Keyword</th>
                  <th>Position</th>
                  <th>Change</th>
                  <th>Impressions</th>
                </tr>
              </thead>
              <tbody>
                {keywords.map((k) => (
                  <tr key={k.query} onClick={() => openOpportunities({ query: k.query })}>
                    <td>
                      <button type="button" className="overview-link" onClick={(e) => (e.stopPropagation(), openOpportunities({ query: k.query }))}>
                        {k.query}
                      </button>
                    </td>
                    <td>{k.position.toFixed(1)}</td>
                    <td>
                      {k.change === null ? (
                        "New"
                      ) : k.change === 0 ? (
                        "0.0"
                      ) : (
                        <span className={k.change > 0 ? "overview-up" : "overview-down"}>
                          {k.change > 0 ? <ArrowUp size={12} aria-label="up" /> : <ArrowDown size={12} aria-label="down" />}
                          {Math.abs(k.change).toFixed(1)}
                        </span>
                      )}
                    </td>
                    <td>{formatCount(k.impressions)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <button type="button" className="overview-link" aria-expanded={showPhrases} onClick={() => setShowPhrases((v) => !v)}>
            View all keywords
          </button>
        </div>
      </div>

      {showPhrases && (
        <div className="panel overview-phrases">
          <div className="overview-phrases-head">
            <div>
              <h2>Tracked phrases</h2>
              <p className="overview-muted">Add phrases manually or let AI recommend a tracking set.</p>
            </div>
            <Button disabled={recommending} onClick={() => void recommend()}>
              {recommending ? "Recommending…" : "Recommend with AI"}
            </Button>
          </div>
          <form className="overview-phrase-form" onSubmit={submitPhrase}>
            <TextInput placeholder="Add a phrase to track" aria-label="Add a phrase to track" value={draft} onChange={(e) => setDraft(e.target.value)} />
            <Button type="submit">Add</Button>
          </form>
          <div className="overview-phrase-cards">
            {phrases.map((p) => {
              const match = phraseMatch(p.phrase, data.current);
              return (
                <div key={p.phrase} className="overview-phrase">
                  <strong>{p.phrase}</strong>
                  <small>{match ? `${p.source} · ${formatCount(num(match.impressions))} impressions` : `${p.source} · No GSC match`}</small>
                  <span>{match ? num(match.position).toFixed(1) : "—"}</span>
                  <IconButton
                    label={`Delete ${p.phrase}`}
                    variant="danger"
                    icon={<Trash2 size={14} aria-hidden="true" />}
                    onClick={() => updatePhrases(phrases.filter((q) => q !== p))}
                  />
                </div>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}
