import { ArrowRight, Bell, Mail, RefreshCw, ShieldCheck, Slack, Trash2, Webhook, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, messageOf } from "../../core/commands";
import { LineChart, MiniBars, PageHeader, Select, ViewLink, useEscape } from "../../kit";
import { checkDueMonitors, checkMonitor } from "./dueChecks";
import {
  CHANNELS,
  CHART,
  activityOf,
  chartPoints,
  deliveryText,
  figuresOf,
  isHealthy,
  isOk,
  localTime,
  monitorOf,
  relativeTime,
  snapshotOf,
  statusText,
  uptimeText,
  uptimeValue,
  visibleMonitors,
  type LocalMonitor,
  type MonitorSnapshot,
  type Tab,
} from "./monitoring";
import "./monitoring.css";

export const VIEW_DUE_PASS_MS = 30_000;

const CHANNEL_ICONS: Record<string, LucideIcon> = { email: Mail, slack: Slack, webhook: Webhook };
const channelIcon = (key: string): LucideIcon => CHANNEL_ICONS[key] ?? Bell;
const channelLabel = (key: string): string => CHANNELS.find((c) => c.key === key)?.label ?? key;

const FREQUENCIES = [
  { value: "5", label: "Every 5 minutes" },
  { value: "15", label: "Every 15 minutes" },
  { value: "60", label: "Hourly" },
  { value: "1440", label: "Daily" },
];

type Busy = null | "create" | number;

export function MonitoringView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [projectId, setProjectId] = useState("");
  const [monitors, setMonitors] = useState<LocalMonitor[]>([]);
  const [history, setHistory] = useState<Map<number, MonitorSnapshot[]>>(() => new Map());
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [message, setMessage] = useState("");
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<Tab>("all");
  const [now, setNow] = useState(() => Date.now());
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async (project: string) => {
    if (!project) return;
    try {
      const list = (await invoke("list_local_monitors", { projectId: project })).map(monitorOf);
      const lists = await Promise.all(
        list.map((m) =>
          invoke("local_monitor_history", { monitorId: m.id })
            .then((rows) => rows.map(snapshotOf).filter((s): s is MonitorSnapshot => s !== null))
            .catch(() => [] as MonitorSnapshot[]),
        ),
      );
      if (!live.current) return;
      setMonitors(list);
      setHistory(new Map(list.map((m, i) => [m.id, lists[i] ?? []])));
      setNow(Date.now());
    } catch (reason) {
      if (live.current) setMessage(messageOf(reason));
    }
  }, []);

  useEffect(() => {
    invoke("load_selected_project", {})
      .then((id) => {
        if (!live.current) return;
        setProjectId(id);
        return load(id);
      })
      .catch((reason: unknown) => {
        if (live.current) setMessage(messageOf(reason));
      });
  }, [load]);

  // The view's own due pass while it is open, beside the window-wide runner.
  useEffect(() => {
    if (!projectId) return;
    const timer = setInterval(() => {
      void (async () => {
        try {
          const list = (await invoke("list_local_monitors", { projectId })).map(monitorOf);
          await checkDueMonitors(list, () => live.current);
        } catch {
          // Ignored like the checks' own failures; the load below still runs.
        }
        if (live.current) await load(projectId);
      })();
    }, VIEW_DUE_PASS_MS);
    return () => clearInterval(timer);
  }, [projectId, load]);

  const figures = useMemo(() => figuresOf(monitors, history), [monitors, history]);
  const rows = visibleMonitors(monitors, search, tab);
  const recentBars = figures.recentChecks.map((s) => (isOk(s) ? 1 : 0));
  const lastCheck = relativeTime(figures.allSnapshots[0]?.createdAt, now);
  const usedChannels = new Set(monitors.flatMap((m) => m.alertChannels));

  const checkNow = async (monitor: LocalMonitor) => {
    setBusy(monitor.id);
    try {
      await checkMonitor(monitor);
      await load(projectId);
    } catch (reason) {
      if (live.current) setMessage(messageOf(reason));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const remove = async (monitor: LocalMonitor) => {
    if (!window.confirm(`Delete local monitor “${monitor.name}” and its snapshots?`)) return;
    try {
      await invoke("delete_local_monitor", { monitorId: monitor.id });
      await load(projectId);
    } catch (reason) {
      if (live.current) setMessage(messageOf(reason));
    }
  };

  const tabs: { key: Tab; label: string; count: number }[] = [
    { key: "all", label: "All", count: monitors.length },
    { key: "healthy", label: "Healthy", count: figures.healthy },
    { key: "issues", label: "Issues", count: figures.incidents },
  ];

  return (
    <section className="monitoring-view" aria-label="Technical Monitoring">
      <PageHeader
        kicker="CONTINUOUS EVIDENCE"
        title="Technical Monitoring"
        description="Continuously verify critical pages, detect technical changes and preserve timestamped evidence."
        action={
          <div className="monitoring-actions">
            <span className="muted">Last check {lastCheck}</span>
            <button type="button" className="button-secondary" onClick={() => void load(projectId)}>
              <RefreshCw size={16} aria-hidden="true" /> Refresh
            </button>
            <ViewLink view="SEO AI Autopilot" navigate={navigate}>
              Keyword positions in SEO AI Autopilot
            </ViewLink>
            <button type="button" className="button-primary" onClick={() => setDrawerOpen(true)}>
              Add monitor
            </button>
          </div>
        }
      />
      {message ? <p className="monitoring-message" role="status">{message}</p> : null}

      <div className="monitoring-cards">
        <div className="monitoring-card">
          <span className="monitoring-card-label">Overall status</span>
          {monitors.length === 0 ? (
            <strong>No monitors configured</strong>
          ) : figures.incidents > 0 ? (
            <strong className="is-warning">{figures.incidents} monitors need attention</strong>
          ) : (
            <strong className="is-healthy">All systems operational</strong>
          )}
          <MiniBars values={recentBars} />
        </div>
        <div className="monitoring-card">
          <span className="monitoring-card-label">Active monitors</span>
          <strong className="monitoring-figure">{monitors.length}</strong>
          <span className="muted">
            {figures.healthy} of {monitors.length} healthy
          </span>
          <MiniBars values={monitors.map((m) => (isHealthy(m) ? 1 : 0))} />
        </div>
        <div className="monitoring-card">
          <span className="monitoring-card-label">Uptime</span>
          <strong className="monitoring-figure">{uptimeText(figures)}</strong>
          <span className="muted">Observed snapshots</span>
          <MiniBars values={recentBars} />
        </div>
        <div className="monitoring-card">
          <span className="monitoring-card-label">Open incidents</span>
          <strong className="monitoring-figure">{figures.incidents}</strong>
          <span className={figures.incidents > 0 ? "is-warning" : "muted"}>
            {figures.incidents > 0 ? "Action required" : "No action required"}
          </span>
        </div>
      </div>

      <div className="monitoring-layout">
        <div className="monitoring-main">
          <div className="panel monitoring-table">
            <div className="monitoring-table-head">
              <h2>Monitored pages</h2>
              <div className="monitoring-tabs" role="tablist" aria-label="Monitor health">
                {tabs.map((t) => (
                  <button
                    key={t.key}
                    type="button"
                    role="tab"
                    aria-selected={tab === t.key}
                    className={tab === t.key ? "is-active" : undefined}
                    onClick={() => setTab(t.key)}
                  >
                    {t.label} <span className="monitoring-count">{t.count}</span>
                  </button>
                ))}
              </div>
              <input
                type="search"
                className="monitoring-search"
                placeholder="Search monitors…"
                aria-label="Search monitors"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
            </div>
            <div className="monitoring-scroll">
              <table>
                <thead>
                  <tr>
                    {["Monitor", "Endpoint", "Current status", "Response", "Uptime", "Last checked", "Alerts", "Action"].map((h) => (
                      <th key={h}>{h}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {rows.length === 0 ? (
                    <tr>
                      <td colSpan={8} className="monitoring-empty">
                        No monitors match this view.
                      </td>
                    </tr>
                  ) : (
                    rows.map((m) => {
                      const healthy = isHealthy(m);
                      const strip = (history.get(m.id) ?? []).slice(0, 10).reverse().map((s) => (s.status === m.expectedStatus ? 1 : 0));
                      return (
                        <tr key={m.id}>
                          <td>
                            <span className={`monitoring-dot ${healthy ? "is-healthy" : "is-bad"}`} aria-hidden="true" />
                            {m.name}
                          </td>
                          <td className="monitoring-url">{m.url}</td>
                          <td>
                            <span className={`pill ${healthy ? "pill-current" : "pill-attention"}`}>{statusText(m)}</span>
                          </td>
                          <td>{m.latest ? `${m.latest.responseMs} ms` : "—"}</td>
                          <td>
                            <MiniBars values={strip} />
                          </td>
                          <td>{relativeTime(m.latest?.createdAt, now)}</td>
                          <td className="monitoring-alerts">
                            {m.alertChannels.map((key) => {
                              const Glyph = channelIcon(key);
                              return <Glyph key={key} size={15} aria-label={channelLabel(key)} role="img" />;
                            })}
                          </td>
                          <td className="monitoring-row-actions">
                            <button type="button" className="button-secondary" disabled={busy === m.id} onClick={() => void checkNow(m)}>
                              {busy === m.id ? "Checking…" : "View"} <ArrowRight size={14} aria-hidden="true" />
                            </button>
                            <button type="button" className="icon-button is-danger" aria-label={`Delete ${m.name}`} onClick={() => void remove(m)}>
                              <Trash2 size={15} aria-hidden="true" />
                            </button>
                          </td>
                        </tr>
                      );
                    })
                  )}
                </tbody>
              </table>
            </div>
          </div>

          <AvailabilityChart checks={figures.recentChecks} />
        </div>

        <aside className="monitoring-side">
          <div className="panel">
            <h2>Recent activity</h2>
            {figures.allSnapshots.length === 0 ? (
              <p className="muted">No activity yet.</p>
            ) : (
              <ul className="monitoring-activity">
                {figures.allSnapshots.slice(0, 5).map((s) => {
                  const { kind, text } = activityOf(s);
                  return (
                    <li key={s.id} className={`is-${kind}`}>
                      <span className="monitoring-marker" aria-hidden="true" />
                      <span>{text}</span>
                      <small className="muted">{relativeTime(s.createdAt, now)}</small>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
          <div className="panel">
            <h2>Alert delivery</h2>
            <ul className="monitoring-channels">
              {CHANNELS.map((c) => {
                const Glyph = channelIcon(c.key);
                return (
                  <li key={c.key}>
                    <Glyph size={16} aria-hidden="true" />
                    <span className="monitoring-channel-name">
                      <span>{c.label}</span>
                      <small className="muted">{deliveryText(c.key)}</small>
                    </span>
                    <span className={usedChannels.has(c.key) ? "pill pill-current" : "pill"}>
                      {usedChannels.has(c.key) ? "Enabled" : "Not configured"}
                    </span>
                  </li>
                );
              })}
            </ul>
          </div>
          <div className="panel">
            <h2>Evidence &amp; incidents</h2>
            <ul className="monitoring-evidence">
              <li><ShieldCheck size={16} aria-hidden="true" /> {figures.snapshotCount} evidence snapshots</li>
              <li><ShieldCheck size={16} aria-hidden="true" /> 0 external delivery receipts</li>
              <li><ShieldCheck size={16} aria-hidden="true" /> {figures.incidents} unresolved incidents</li>
            </ul>
          </div>
        </aside>
      </div>

      <p className="monitoring-footer muted">
        Monitoring runs while this desktop app is open. Rules and timestamped history are stored only in the local SQLite database on
        this device.
      </p>

      {drawerOpen ? (
        <AddMonitorDrawer
          projectId={projectId}
          busy={busy === "create"}
          setBusy={(on) => setBusy(on ? "create" : null)}
          close={() => setDrawerOpen(false)}
          created={async () => {
            await load(projectId);
            setMessage("Monitor created. Its history is stored only on this device.");
          }}
          fail={(text) => setMessage(text)}
        />
      ) : null}
    </section>
  );
}

function AvailabilityChart({ checks }: { checks: MonitorSnapshot[] }) {
  const uptime = chartPoints(checks.map(uptimeValue), "uptime");
  const response = chartPoints(checks.map((s) => s.responseMs), "response");
  const first = checks[0];
  const last = checks[checks.length - 1];
  return (
    <div className="panel monitoring-chart">
      <div className="monitoring-chart-head">
        <h2>Availability &amp; response time</h2>
        <span className="pill">Latest {checks.length} checks</span>
      </div>
      {checks.length === 0 || !first || !last ? (
        <p className="muted">Monitoring history will appear after the first check.</p>
      ) : (
        <>
          <LineChart
            width={CHART.width}
            height={CHART.height}
            grid={{ ys: CHART.grid, from: CHART.left, to: CHART.right }}
            series={[
              { className: "uptime-line", label: "Uptime (%)", points: uptime },
              { className: "response-line", label: "Response time (ms)", points: response },
            ]}
            ariaLabel="Availability and response time of the latest checks"
            tooltip={(i) => {
              const s = checks[i];
              if (!s) return null;
              return (
                <>
                  <strong>{localTime(s.createdAt)}</strong>
                  <br />
                  {s.error !== "" ? `Failed: ${s.error}` : `HTTP ${s.status}`} · {s.responseMs} ms
                </>
              );
            }}
          />
          <div className="monitoring-chart-foot muted">
            <span>{localTime(first.createdAt)}</span>
            <span>Uptime (%) · Response time (ms)</span>
            <span>{localTime(last.createdAt)}</span>
          </div>
        </>
      )}
    </div>
  );
}

interface DrawerProps {
  projectId: string;
  busy: boolean;
  setBusy: (on: boolean) => void;
  close: () => void;
  created: () => Promise<void>;
  fail: (message: string) => void;
}

function AddMonitorDrawer({ projectId, busy, setBusy, close, created, fail }: DrawerProps) {
  const [name, setName] = useState("");
  const [url, setUrl] = useState("");
  const [expectedStatus, setExpectedStatus] = useState(200);
  const [intervalMinutes, setIntervalMinutes] = useState(15);
  const [alertChannels, setAlertChannels] = useState<string[]>(["in-app", "email"]);
  // The view's message line is under the drawer; a failure while it is open is repeated here.
  const [message, setMessage] = useState("");
  useEscape(close);
  const failWith = (text: string) => {
    setMessage(text);
    fail(text);
  };

  const create = async () => {
    if (!projectId || url.trim() === "") {
      failWith("Select a project and enter a URL.");
      return;
    }
    setBusy(true);
    try {
      const monitorName = name.trim() !== "" ? name : new URL(url.trim()).hostname;
      const id = await invoke("create_local_monitor", {
        input: { projectId, name: monitorName, url: url.trim(), expectedStatus, intervalMinutes, alertChannels },
      });
      // The stored rule, with its creation time, is what the check's outcome is reported for.
      const stored = (await invoke("list_local_monitors", { projectId })).map(monitorOf).find((m) => m.id === id);
      const made = stored ?? { id, projectId, name: monitorName, url: url.trim(), expectedStatus, intervalMinutes, alertChannels, enabled: true, createdAt: "", latest: null };
      await checkMonitor(made);
      setName("");
      setUrl("");
      close();
      await created();
    } catch (reason) {
      failWith(reason instanceof TypeError ? "Enter a valid HTTP(S) URL" : messageOf(reason));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (key: string) =>
    setAlertChannels((list) => (list.includes(key) ? list.filter((c) => c !== key) : CHANNELS.map((c) => c.key).filter((c) => c === key || list.includes(c))));

  const segments = [
    { label: "200 OK", value: 200, on: expectedStatus === 200 },
    { label: "Redirect", value: 301, on: expectedStatus === 301 },
    { label: "Custom", value: 204, on: expectedStatus !== 200 && expectedStatus !== 301 },
  ];

  return (
    <div className="monitoring-backdrop" onClick={close}>
      <aside className="monitoring-drawer" role="dialog" aria-modal="true" aria-label="Add monitor" onClick={(e) => e.stopPropagation()}>
        <div className="monitoring-drawer-head">
          <h2>Add monitor</h2>
          <button type="button" className="icon-button" aria-label="Close" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <ol className="monitoring-steps" aria-hidden="true">
          <li className="is-current"><span>1</span> Endpoint</li>
          <li><span>2</span> Checks</li>
          <li><span>3</span> Alerts</li>
        </ol>
        {message ? <p className="monitoring-message" role="alert">{message}</p> : null}
        <label className="field">
          <span>Monitor name</span>
          <input value={name} placeholder="e.g. Homepage availability" onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          <span>URL or endpoint</span>
          <input value={url} placeholder="https://example.com/health" onChange={(e) => setUrl(e.target.value)} />
        </label>
        <div className="field">
          <span id="expected-response">Expected response</span>
          <div className="monitoring-segments" role="group" aria-labelledby="expected-response">
            {segments.map((s) => (
              <button key={s.label} type="button" aria-pressed={s.on} className={s.on ? "is-active" : undefined} onClick={() => setExpectedStatus(s.value)}>
                {s.label}
              </button>
            ))}
          </div>
        </div>
        <div className="field">
          <span>Frequency</span>
          <Select value={String(intervalMinutes)} options={FREQUENCIES} ariaLabel="Monitor frequency" onChange={(v) => setIntervalMinutes(Number(v))} />
        </div>
        <fieldset className="field monitoring-channel-choice">
          <legend>Alert channels</legend>
          {CHANNELS.map((c) => (
            <div key={c.key} className="monitoring-channel-option">
              <label className="check">
                <input type="checkbox" checked={alertChannels.includes(c.key)} onChange={() => toggle(c.key)} /> {c.label}
              </label>
              <small className="muted">{deliveryText(c.key)}</small>
            </div>
          ))}
        </fieldset>
        <div className="monitoring-drawer-actions">
          <button type="button" className="button-secondary" onClick={close}>
            Cancel
          </button>
          <button type="button" className="button-primary" disabled={busy} onClick={() => void create()}>
            {busy ? "Creating…" : "Create monitor"}
          </button>
        </div>
      </aside>
    </div>
  );
}
