import { Bell, CalendarClock, Check, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { invoke, messageOf } from "../../core/commands";
import { PageHeader, Select, ViewLink } from "../../kit";
import { apiRequest } from "../../service/api";
import { CADENCES, CRAWL_SIZES, INITIAL_FORM, RENDER_MODES, WORKFLOWS, localTime, scheduleBody, scheduleLine, type ScheduleForm } from "./schedules";
import "./schedules-alerts.css";

type Record_ = Record<string, unknown>;
const isRecord = (value: unknown): value is Record_ => value !== null && typeof value === "object" && !Array.isArray(value);
const list = (value: unknown): Record_[] => (Array.isArray(value) ? value.filter(isRecord) : []);
const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
const enc = (value: unknown) => encodeURIComponent(text(value));

export function SchedulesAlertsView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [projectId, setProjectId] = useState("");
  const [schedules, setSchedules] = useState<Record_[]>([]);
  const [alerts, setAlerts] = useState<Record_[]>([]);
  const [error, setError] = useState("");
  const [form, setForm] = useState<ScheduleForm>(INITIAL_FORM);

  const load = useCallback(async () => {
    try {
      const [s, a] = await Promise.all([apiRequest("/schedules"), apiRequest("/alerts")]);
      setSchedules(list(s));
      setAlerts(list(a));
    } catch (reason) {
      setError(messageOf(reason));
    }
  }, []);

  useEffect(() => {
    invoke("load_selected_project", {})
      .then((id) => setProjectId(text(id)))
      .catch(() => undefined);
    void load();
  }, [load]);

  const create = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    try {
      await apiRequest("/schedules", { method: "POST", body: JSON.stringify(scheduleBody(form, projectId)) });
      await load();
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  // Failures here are shown by the service client's own notice; the lists stay as they are.
  const remove = (id: unknown) => {
    apiRequest(`/schedules/${enc(id)}`, { method: "DELETE" })
      .then(load)
      .catch(() => undefined);
  };
  const markRead = (id: unknown) => {
    apiRequest(`/alerts/${enc(id)}/read`, { method: "POST" })
      .then(load)
      .catch(() => undefined);
  };
  const set = (key: keyof ScheduleForm) => (value: string) => setForm((f) => ({ ...f, [key]: value }));

  return (
    <section className="schedules-view" aria-label="Schedules & Alerts">
      <PageHeader
        kicker="CONTINUOUS SEO"
        title="Schedules & Alerts"
        description="Recurring crawls, report reviews, publishing reviews and 7/30/90-day performance checks, kept by the local web service. Scheduled crawls and Autopilot audits run on this computer while Larkspan is open."
        action={
          <ViewLink view="SEO AI Autopilot" navigate={navigate}>
            Autopilot audits in SEO AI Autopilot
          </ViewLink>
        }
      />
      {error ? <p className="schedules-error" role="alert">{error}</p> : null}
      <form className="panel schedules-form" onSubmit={(e) => void create(e)}>
        <h2>Create schedule</h2>
        <div className="schedules-fields">
          <label>
            <span>Name</span>
            <input required value={form.name} onChange={(e) => set("name")(e.target.value)} />
          </label>
          <div className="schedules-field">
            <span>Workflow</span>
            <Select ariaLabel="Workflow" value={form.workflow} options={WORKFLOWS} onChange={set("workflow")} />
          </div>
          <div className="schedules-field">
            <span>Cadence</span>
            <Select ariaLabel="Cadence" value={form.cadence} options={CADENCES} onChange={set("cadence")} />
          </div>
          {form.workflow === "crawl" ? (
            <>
              <div className="schedules-field">
                <span>Crawl size</span>
                <Select ariaLabel="Scheduled crawl size" value={form.size} options={CRAWL_SIZES} onChange={set("size")} />
              </div>
              <div className="schedules-field">
                <span>Rendering</span>
                <Select ariaLabel="Scheduled crawl rendering" value={form.rendering} options={RENDER_MODES} onChange={set("rendering")} />
              </div>
            </>
          ) : null}
        </div>
        <button type="submit" className="button-primary" disabled={!projectId}>
          <CalendarClock size={15} aria-hidden="true" /> Add schedule
        </button>
      </form>
      <div className="schedules-columns">
        <div className="panel">
          <h2>Active schedules</h2>
          {schedules.length === 0 ? (
            <p className="muted">No schedules configured.</p>
          ) : (
            <ul className="schedules-list">
              {schedules.map((s) => (
                <li key={text(s.id)}>
                  <CalendarClock size={16} aria-hidden="true" />
                  <div>
                    <strong>{text(s.name)}</strong>
                    <small className="muted">{scheduleLine(s)}</small>
                    {s.lastRun ? <small className="muted">Last completed {localTime(s.lastRun)}</small> : null}
                  </div>
                  <button type="button" className="icon-button is-danger" aria-label={`Delete ${text(s.name)}`} onClick={() => remove(s.id)}>
                    <Trash2 size={15} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="panel">
          <h2>Notifications</h2>
          {alerts.length === 0 ? (
            <p className="muted">No due workflows or alerts.</p>
          ) : (
            <ul className="schedules-list">
              {alerts.map((a) => (
                <li key={text(a.id)} className={a.read === true ? "is-read" : undefined}>
                  <Bell size={16} aria-hidden="true" />
                  <div>
                    <strong>{text(a.kind)}</strong>
                    <small className="muted">
                      {text(a.message)} · {localTime(a.createdAt)}
                    </small>
                  </div>
                  {a.read === true ? null : (
                    <button type="button" className="button-secondary" onClick={() => markRead(a.id)}>
                      <Check size={14} aria-hidden="true" /> Read
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </section>
  );
}
