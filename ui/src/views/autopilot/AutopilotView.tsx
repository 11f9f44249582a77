import {
  AlertTriangle,
  Bug,
  Check,
  Code,
  FileSearch,
  FileText,
  Gauge,
  Link,
  Search,
  Sparkles,
  Users,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, messageOf, type CrawlRow } from "../../core/commands";
import { CRAWL_PAGE_ROWS } from "../../data/crawlPages";
import { listCrawlViews } from "../../data/requestCache";
import { exportFile } from "../../export/exportFile";
import { PageHeader, Select, Switch, ViewLink } from "../../kit";
import { apiRequest } from "../../service/api";
import { searchRowOf, type SearchRow } from "../../automation/candidates";
import { RankTrackingPanel } from "../rank-tracking/RankTrackingPanel";
import {
  ANALYZERS,
  CADENCES,
  CATEGORIES,
  DEFAULT_SETUP,
  GOALS,
  LIMITS,
  analyzedUrls,
  rowsToRead,
  coverageOf,
  estimateOf,
  hasOutcome,
  isRecord,
  measurable,
  reportFindings,
  runName,
  setupFrom,
  sourcePending,
  sourcesOf,
  text,
  type Analyzer,
  type Finding,
  type Setup,
} from "./autopilot";
import "./autopilot.css";

type Record_ = Record<string, unknown>;
const list = (value: unknown): Record_[] => (Array.isArray(value) ? value.filter(isRecord) : []);
const enc = (value: unknown) => encodeURIComponent(text(value));
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : Number(value) || 0);
const localTime = (value: unknown): string => {
  const t = Date.parse(text(value));
  return Number.isFinite(t) ? new Date(t).toLocaleString() : text(value);
};
const localDate = (value: unknown): string => {
  const t = Date.parse(text(value));
  return Number.isFinite(t) ? new Date(t).toLocaleDateString() : text(value);
};

// The newest stored crawl's row count and its first `want` rows with their address alone: the
// setup covers the first rows of the crawl, and a large crawl read whole is seconds of this
// page's thread.
async function newestCrawlRows(projectId: string, want: number): Promise<{ count: number; rows: CrawlRow[] }> {
  const views = await listCrawlViews(projectId, true);
  const newest = Array.isArray(views) ? views.find(isRecord) : undefined;
  const crawlId = num(newest?.id);
  const count = num(newest?.urlCount);
  const rows: CrawlRow[] = [];
  if (crawlId <= 0) return { count: 0, rows };
  for (let offset = 0; offset < Math.min(want, count); offset += CRAWL_PAGE_ROWS) {
    const page = await invoke("load_crawl_page_members", {
      crawlId,
      tab: "Internal",
      issueFilter: "all",
      query: "",
      sort: "",
      direction: "asc",
      segment: "",
      offset,
      limit: Math.min(CRAWL_PAGE_ROWS, want - offset),
      members: "url",
    });
    const got = Array.isArray(page.rows) ? (page.rows as CrawlRow[]) : [];
    rows.push(...got);
    if (got.length === 0) break;
  }
  return { count, rows };
}

export const SAVE_DELAY_MS = 350;
export const REPORT_POLL_MS = 15_000;
const ICONS: Record<Analyzer["icon"], LucideIcon> = {
  bug: Bug,
  gauge: Gauge,
  "file-search": FileSearch,
  magnifier: Search,
  sparkles: Sparkles,
  link: Link,
  code: Code,
  people: Users,
};
const autopilotReports = (reports: unknown, projectId: string) =>
  list(reports).filter((r) => text(r.projectId) === projectId && text(r.name).startsWith("SEO Autopilot"));

interface Props {
  navigate: (view: string) => void;
}

export function AutopilotView({ navigate }: Props) {
  const [projectId, setProjectId] = useState("");
  const [project, setProject] = useState<Record_ | null>(null);
  const [settings, setSettings] = useState<Record_>({});
  const [setup, setSetup] = useState<Setup>(DEFAULT_SETUP);
  const [crawlRows, setCrawlRows] = useState<CrawlRow[]>([]);
  const [crawlCount, setCrawlCount] = useState(0);
  const [searchRows, setSearchRows] = useState<SearchRow[]>([]);
  const [reports, setReports] = useState<Record_[]>([]);
  const [schedules, setSchedules] = useState<Record_[]>([]);
  const [recommendations, setRecommendations] = useState<Record_[]>([]);
  const [findings, setFindings] = useState<Finding[] | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  // The settings object as last read or stored, so a save sends back every other member unchanged.
  const kept = useRef<Record_>({});
  kept.current = settings;

  const loadRecommendations = useCallback(async (id: string) => {
    setRecommendations(list(await apiRequest(`/autopilot/recommendations?projectId=${enc(id)}`)));
  }, []);

  useEffect(() => {
    let live = true;
    (async () => {
      const id = text(await invoke("load_selected_project", {}));
      if (!live || !id) return;
      setProjectId(id);
      try {
        const [projects, reportList, settingsAnswer, google, scheduleList, recs] = await Promise.all([
          apiRequest("/projects"),
          apiRequest("/reports"),
          apiRequest("/settings"),
          apiRequest("/integrations/google/status"),
          apiRequest("/schedules"),
          apiRequest(`/autopilot/recommendations?projectId=${enc(id)}`),
        ]);
        if (!live) return;
        const s = isRecord(settingsAnswer) ? settingsAnswer : {};
        setProject(list(projects).find((p) => num(p.id) === Number(id)) ?? null);
        setReports(autopilotReports(reportList, id));
        setSettings(s);
        setRecommendations(list(recs));
        const saved = isRecord(s.autopilotProjects) ? s.autopilotProjects[id] : undefined;
        let next = setupFrom(saved);
        const crawl = await newestCrawlRows(id, rowsToRead(next));
        if (!live) return;
        setCrawlRows(crawl.rows);
        setCrawlCount(crawl.count);
        const mine = list(scheduleList).filter((x) => text(x.projectId) === id && x.action === "seo-autopilot");
        setSchedules(mine);
        const cadence = mine[0]?.cadence;
        if (cadence === "daily" || cadence === "weekly" || cadence === "monthly") next = { ...next, cadence };
        setSetup(next);
        const gsc = isRecord(google) && isRecord(google.gsc) ? google.gsc.connected === true : false;
        const property = text(s.gscProperty);
        if (gsc && property) {
          try {
            const answer = await apiRequest(`/keywords/gsc?property=${encodeURIComponent(property)}`);
            if (live) setSearchRows(isRecord(answer) ? list(answer.rows).map(searchRowOf) : []);
          } catch {
            // No rows: the keywords analyzer then reads "source pending".
          }
        }
        if (live) setLoaded(true);
      } catch (reason) {
        if (live) setMessage(messageOf(reason));
      }
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  // The setup is saved 350 ms after its last change, and only once it was loaded completely:
  // an unloaded view would overwrite what is stored with the defaults.
  const firstSave = useRef(true);
  useEffect(() => {
    if (!loaded || !projectId) return;
    if (firstSave.current) {
      firstSave.current = false;
      return;
    }
    const timer = setTimeout(() => {
      const current = kept.current;
      const projects = isRecord(current.autopilotProjects) ? current.autopilotProjects : {};
      const body = { ...current, autopilotProjects: { ...projects, [projectId]: setup } };
      apiRequest("/settings", { method: "PUT", body: JSON.stringify(body) })
        .then((stored) => {
          if (isRecord(stored)) setSettings(stored);
        })
        .catch((reason: unknown) => setMessage(messageOf(reason) || "Could not save Autopilot settings"));
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [setup, loaded, projectId]);

  useEffect(() => {
    if (!projectId) return;
    const timer = setInterval(() => {
      apiRequest("/reports")
        .then((answer) => setReports(autopilotReports(answer, projectId)))
        .catch(() => undefined);
    }, REPORT_POLL_MS);
    return () => clearInterval(timer);
  }, [projectId]);

  const change = (patch: Partial<Setup>) => setSetup((s) => ({ ...s, ...patch }));

  const scheduledMessage = (cadence: string) => `Autopilot scheduled ${cadence}. It will run automatically while the desktop app is active.`;
  const createSchedule = async (cadence: string) => {
    const created = await apiRequest("/schedules", {
      method: "POST",
      body: JSON.stringify({ projectId: Number(projectId), name: "SEO Autopilot full audit", cadence, action: "seo-autopilot" }),
    });
    setSchedules(isRecord(created) ? [created] : []);
    setMessage(scheduledMessage(cadence));
  };
  const deleteSchedules = () => Promise.all(schedules.map((s) => apiRequest(`/schedules/${enc(s.id)}`, { method: "DELETE" })));

  const toggle = async () => {
    setBusy(true);
    setMessage("");
    try {
      if (schedules.length === 0) {
        await createSchedule(setup.cadence);
      } else {
        await deleteSchedules();
        setSchedules([]);
        setMessage("SEO Autopilot automation disabled.");
      }
    } catch (reason) {
      setMessage(messageOf(reason));
    } finally {
      setBusy(false);
    }
  };

  const chooseCadence = async (value: string) => {
    const cadence = value as Setup["cadence"];
    change({ cadence });
    if (schedules.length === 0) return;
    setBusy(true);
    try {
      await deleteSchedules();
      setSchedules([]);
      await createSchedule(cadence);
    } catch (reason) {
      setMessage(messageOf(reason));
    } finally {
      setBusy(false);
    }
  };

  // The report list leaves documents out; the one asked for is read by its id.
  const reportDocument = async (report: Record_): Promise<string> => {
    if (text(report.content) || report.hasContent !== true) return text(report.content);
    const whole = await apiRequest(`/reports/${enc(report.id)}`);
    return isRecord(whole) ? text(whole.content) : "";
  };

  const openReport = async (report: Record_) => {
    let content = "";
    try {
      content = await reportDocument(report);
    } catch (reason) {
      setMessage(messageOf(reason));
      return;
    }
    const found = reportFindings(content);
    if (!found) {
      setMessage("This report is not an Autopilot report.");
      return;
    }
    setFindings(found);
    setHistoryOpen(false);
  };

  const exportRun = async (report: Record_) => {
    if (!projectId) return setMessage("Select a project first.");
    try {
      const content = await reportDocument(report);
      if (!content) return setMessage("This run has no stored report document.");
      await exportFile(projectId, `seo-autopilot-${text(report.id)}.html`, content);
    } catch (reason) {
      setMessage(messageOf(reason));
    }
  };

  const act = async (work: () => Promise<unknown>, done: string) => {
    setBusy(true);
    try {
      await work();
      await loadRecommendations(projectId);
      setMessage(done);
    } catch (reason) {
      setMessage(messageOf(reason));
    } finally {
      setBusy(false);
    }
  };
  const review = (rec: Record_, approve: boolean) =>
    act(
      () =>
        apiRequest(`/autopilot/recommendations/${enc(rec.id)}/review`, {
          method: "POST",
          body: JSON.stringify({ decision: approve ? "approve" : "reject", note: approve ? "Approved for editorial review." : "Rejected by reviewer." }),
        }),
      approve ? "Approved. An editable review document was created in Content." : "Recommendation rejected.",
    );
  const publish = (rec: Record_) =>
    act(
      () => apiRequest(`/autopilot/recommendations/${enc(rec.id)}/publish`, { method: "POST", body: "{}" }),
      "CMS draft published after approval. A 14-day measurement window is scheduled.",
    );
  const measure = (rec: Record_) => {
    const final = hasOutcome(rec);
    return act(
      async () => {
        const outcome = await apiRequest(`/experiments/${enc(rec.experimentId)}/measure`, { method: "POST", body: "{}" });
        await apiRequest(`/autopilot/recommendations/${enc(rec.id)}/measure`, { method: "POST", body: JSON.stringify({ outcome }) });
      },
      final ? "28-day outcome saved. Recommendation cycle complete." : "14-day outcome saved. Final measurement scheduled in 14 days.",
    );
  };

  const sources = sourcesOf(crawlCount, searchRows.length);
  const estimate = estimateOf(setup.analyzers);
  const analyzed = useMemo(() => analyzedUrls(crawlRows, setup), [crawlRows, setup]);
  const on = schedules.length > 0;
  const nextRun = on ? localTime(schedules[0]?.nextRun) : "";
  const runs = reports.filter((r) => text(r.name).startsWith("SEO Autopilot cron"));
  const pending = recommendations.filter((r) => r.status === "pending").length;
  const shown = ANALYZERS.filter((a) => a.categories.includes(setup.category as Analyzer["categories"][number]));
  const now = Date.now();

  return (
    <section className="autopilot-view" aria-label="SEO AI Autopilot">
      <PageHeader
        kicker="CONTROLLED SEO AUTOMATION"
        title="SEO AI Autopilot"
        description="Correlate verified site evidence into a prioritized growth plan without inventing rankings or outcomes."
        action={
          <div className="autopilot-actions">
            <button type="button" className="button-secondary" onClick={() => setHistoryOpen((v) => !v)}>
              Past reports
            </button>
            <Switch
              label={busy ? "Saving…" : on ? "Autopilot on" : "Autopilot off"}
              checked={on}
              disabled={!projectId || busy}
              onChange={() => void toggle()}
            />
          </div>
        }
      />
      {message ? <p className="autopilot-message" role="status">{message}</p> : null}

      {historyOpen ? (
        <div className="panel autopilot-history">
          <h2>Past Autopilot reports</h2>
          {reports.length === 0 ? (
            <p className="muted">No Autopilot reports yet.</p>
          ) : (
            reports.map((r) => (
              <button type="button" key={text(r.id)} className="autopilot-report" onClick={() => void openReport(r)}>
                <strong>{text(r.name)}</strong>
                <small className="muted">{localTime(r.createdAt)}</small>
              </button>
            ))
          )}
        </div>
      ) : null}

      <div className="autopilot-stats">
        <span>{ANALYZERS.length} analyzers available</span>
        <span>
          Estimated time {estimate}–{estimate + 4} min
        </span>
        <span>Last run {reports[0] ? localDate(reports[0].createdAt) : "Never"}</span>
      </div>

      <div className="autopilot-grid">
        <div className="panel">
          <div className="autopilot-head">
            <h2>Choose analyzers</h2>
            <span className="pill">{setup.analyzers.length} selected</span>
          </div>
          <div className="autopilot-tabs" role="tablist">
            {CATEGORIES.map((c) => (
              <button
                type="button"
                role="tab"
                key={c.value}
                aria-selected={setup.category === c.value}
                className={setup.category === c.value ? "is-active" : undefined}
                onClick={() => change({ category: c.value })}
              >
                {c.label}
              </button>
            ))}
          </div>
          <div className="autopilot-cards">
            {shown.map((a) => {
              const selected = setup.analyzers.includes(a.id);
              const Icon = ICONS[a.icon];
              return (
                <button
                  type="button"
                  key={a.id}
                  aria-pressed={selected}
                  className={selected ? "autopilot-card is-selected" : "autopilot-card"}
                  onClick={() =>
                    change({ analyzers: selected ? setup.analyzers.filter((id) => id !== a.id) : [...setup.analyzers, a.id] })
                  }
                >
                  <span className="autopilot-card-check" aria-hidden="true">{selected ? <Check size={14} /> : null}</span>
                  <Icon size={18} aria-hidden="true" />
                  <strong>{a.name}</strong>
                  <small>{a.description}</small>
                  <small className="muted">
                    {a.source}
                    {sourcePending(a.id, searchRows.length) ? " · source pending" : ""} · {a.minutes} min
                  </small>
                </button>
              );
            })}
          </div>
        </div>

        <div className="panel autopilot-setup">
          <h2>Automation setup</h2>
          <div className="autopilot-field">
            <span>Scope</span>
            <div className="autopilot-segment">
              <button type="button" aria-pressed={setup.scope === "site"} onClick={() => change({ scope: "site" })}>Entire crawl</button>
              <button type="button" aria-pressed={setup.scope === "urls"} onClick={() => change({ scope: "urls" })}>Selected URLs</button>
            </div>
            {setup.scope === "urls" ? (
              <textarea aria-label="Selected URLs" placeholder="One exact URL per line" rows={3} value={setup.selectedUrls} onChange={(e) => change({ selectedUrls: e.target.value })} />
            ) : null}
          </div>
          <div className="autopilot-field">
            <span>Crawl evidence limit</span>
            <Select
              ariaLabel="Crawl evidence limit"
              value={setup.limit}
              options={LIMITS.map((n) => ({ value: n, label: `Up to ${Number(n).toLocaleString()} URLs` }))}
              onChange={(limit) => change({ limit })}
            />
          </div>
          <div className="autopilot-field">
            <span>Report goal</span>
            <Select ariaLabel="Report goal" value={setup.goal} options={GOALS.map((g) => ({ value: g, label: g }))} onChange={(goal) => change({ goal })} />
          </div>
          <div className="autopilot-field">
            <span>Device context</span>
            <div className="autopilot-segment">
              <button type="button" aria-pressed={setup.device === "mobile"} onClick={() => change({ device: "mobile" })}>Mobile</button>
              <button type="button" aria-pressed={setup.device === "desktop"} onClick={() => change({ device: "desktop" })}>Desktop</button>
            </div>
          </div>
          <label className="autopilot-check">
            <input type="checkbox" checked={setup.briefs} onChange={(e) => change({ briefs: e.target.checked })} /> Include implementation briefs
          </label>
          <div className="autopilot-schedule">
            <strong>Audit schedule</strong>
            <small className="muted">A fresh audit and report are made in the background at this cadence.</small>
            <Select ariaLabel="Autopilot schedule" value={setup.cadence} options={CADENCES} disabled={busy} onChange={(v) => void chooseCadence(v)} />
            <small className="muted">{on ? `Next run: ${nextRun}` : "Choose the cadence, then enable Autopilot above."}</small>
            <ViewLink view="Automation" navigate={navigate}>
              All schedules and alerts in Automation
            </ViewLink>
          </div>
          <p className="muted">Sources available: {sources.length ? sources.join(", ") : "none"}. Missing sources remain explicitly unavailable.</p>
        </div>
      </div>

      <div className="panel autopilot-status">
        <div>
          <strong>{on ? "Autopilot is enabled" : "Autopilot is paused"}</strong>
          <p className="muted">{on ? `The next audit will start automatically ${nextRun}.` : "No automatic audits will run until Autopilot is enabled."}</p>
        </div>
        <span className="pill">{on ? text(schedules[0]?.cadence) : "OFF"}</span>
      </div>

      <RankTrackingPanel defaultDomain={text(project?.domain)} />

      <div className="panel autopilot-queue">
        <div className="autopilot-head">
          <div>
            <p className="autopilot-kicker">HUMAN APPROVAL GATE</p>
            <h2>Optimization queue</h2>
            <p className="muted">Verified GSC positions 5–30 correlated with the latest local crawl. Nothing is published automatically.</p>
          </div>
          <div className="autopilot-queue-side">
            <span className="pill">{pending} pending</span>
            <ViewLink view="Experiments" navigate={navigate}>
              Follow published drafts in Experiments
            </ViewLink>
          </div>
        </div>
        {recommendations.length === 0 ? (
          <div className="autopilot-empty">
            <strong>No optimization recommendations yet</strong>
            <p className="muted">Connect Search Console, keep a local crawl, then run Autopilot. Only observed queries in positions 5–30 are considered.</p>
          </div>
        ) : (
          <ul className="autopilot-recs">
            {recommendations.slice(0, 50).map((rec) => {
              const status = text(rec.status);
              const metrics = isRecord(rec.metrics) ? rec.metrics : {};
              const evidence = Array.isArray(rec.evidence) ? rec.evidence.map(text) : [];
              return (
                <li key={text(rec.id)}>
                  <div className="autopilot-rec-main">
                    <small className="autopilot-kicker">
                      {text(rec.kind)} · {text(rec.family)}
                    </small>
                    <strong>{text(rec.title)}</strong>
                    <p className="muted">{text(rec.rationale)}</p>
                    <small className="muted">
                      {text(rec.query)} · position {num(metrics.position).toFixed(1)} · {Math.round(num(metrics.impressions))} impressions
                    </small>
                    <details>
                      <summary>Evidence and draft</summary>
                      <ul>
                        {evidence.map((line, i) => (
                          <li key={i}>{line}</li>
                        ))}
                      </ul>
                      <p>{text(rec.targetUrl) || text(rec.proposedUrl)}</p>
                    </details>
                    {rec.followUpAt ? <small className="muted">Measure from {localDate(rec.followUpAt)}</small> : null}
                    {/* Published without an experiment: the service says why, and nothing can be measured. */}
                    {rec.experimentError ? <small className="muted">{text(rec.experimentError)}</small> : null}
                  </div>
                  <div className="autopilot-rec-actions">
                    <span className={`autopilot-status-badge is-${status}`}>{status}</span>
                    {status === "pending" ? (
                      <>
                        <button type="button" className="button-secondary" disabled={busy} onClick={() => void review(rec, false)}>Reject</button>
                        <button type="button" className="button-primary" disabled={busy} onClick={() => void review(rec, true)}>Approve</button>
                      </>
                    ) : null}
                    {status === "approved" ? (
                      <>
                        <button type="button" className="button-secondary" disabled={busy} onClick={() => navigate("Content")}>Review draft</button>
                        <button type="button" className="button-primary" disabled={busy} onClick={() => void publish(rec)}>Publish as draft</button>
                      </>
                    ) : null}
                    {measurable(rec, now) ? (
                      <button type="button" className="button-primary" disabled={busy} onClick={() => void measure(rec)}>Measure outcome</button>
                    ) : null}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>

      {findings ? (
        <div className="panel autopilot-findings">
          <p className="autopilot-kicker">PRIORITIZED ACTION PLAN</p>
          <h2>{findings.length} evidence-backed action groups</h2>
          <p className="muted">
            {analyzed.length} URLs analyzed · {coverageOf(sources)}% source coverage · goal: {setup.goal} · {setup.device}
          </p>
          <ol>
            {findings.map((f, i) => {
              const Icon = f.impact === "Critical" || f.impact === "High" ? AlertTriangle : FileText;
              return (
                <li key={f.id || i}>
                  <span className="autopilot-finding-number">{i + 1}</span>
                  <Icon size={16} aria-hidden="true" />
                  <div>
                    <strong>{f.title}</strong>
                    <p>{f.detail}</p>
                    <small className="muted">
                      {f.analyzer} · {f.urls.length} URLs · {f.confidence} confidence · {f.effort} effort · priority {f.priority}
                    </small>
                    <details>
                      <summary>View evidence</summary>
                      <ul>
                        {f.evidence.map((line, j) => (
                          <li key={j}>{line}</li>
                        ))}
                        {f.urls.slice(0, 30).map((url) => (
                          <li key={url}>{url}</li>
                        ))}
                      </ul>
                    </details>
                    {setup.briefs ? (
                      <p className="muted">
                        Implementation brief: validate a representative sample, implement at template level where appropriate, crawl again, then measure Search Console changes after release.
                      </p>
                    ) : null}
                    <button type="button" className="button-secondary" onClick={() => navigate(f.analyzer === "Keyword opportunities" ? "SEO Opportunities" : "Site Crawl")}>
                      Open evidence
                    </button>
                  </div>
                </li>
              );
            })}
          </ol>
        </div>
      ) : busy ? null : (
        <div className="panel autopilot-runs">
          <div className="autopilot-head">
            <div>
              <p className="autopilot-kicker">CRON HISTORY</p>
              <h2>Autopilot runs</h2>
              <p className="muted">Completed scheduled audits and downloadable evidence reports.</p>
            </div>
            <span className="pill">{runs.length} runs</span>
          </div>
          {runs.length === 0 ? (
            <div className="autopilot-empty">
              <strong>No scheduled runs yet</strong>
              <p className="muted">{on ? `The first report will appear after the next run ${nextRun}.` : "Enable Autopilot and choose a schedule to generate recurring reports."}</p>
            </div>
          ) : (
            <ul className="autopilot-run-list">
              {runs.map((r, i) => (
                <li key={text(r.id)}>
                  <div>
                    <strong>{runName(text(r.name), i + 1)}</strong>
                    <small className="muted">{localTime(r.createdAt)} · completed by scheduler</small>
                  </div>
                  <span className="pill">Complete</span>
                  <button type="button" className="button-secondary" onClick={() => void exportRun(r)}>Export report</button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
