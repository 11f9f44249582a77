import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { invoke } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { Button, Checkbox, Field, Select, TextAreaField, TextField, formatBytes } from "../../kit";
import { Icon } from "../../frame/icons";
import { apiRequest } from "../../service/api";
import { errorMessage } from "../signin/messages";
import {
  formFromSettings,
  percentOf,
  settingsFromForm,
  usageOf,
  type SettingsForm,
  type SettingsObject,
  type SystemUsage,
} from "./settingsForm";

const URL_LIMITS = [
  { value: "100", label: "Quick crawl", description: "Up to 100 URLs" },
  { value: "500", label: "Deep crawl", description: "Up to 500 URLs" },
];

function Bar({ value }: { value: number }) {
  return (
    <div className="usage-bar">
      <span style={{ width: `${value}%` }} />
    </div>
  );
}

export function GeneralSettings({ embedded = false }: { embedded?: boolean }) {
  const [loaded, setLoaded] = useState<SettingsObject>({});
  const [form, setForm] = useState<SettingsForm>(() => formFromSettings({}));
  const [formError, setFormError] = useState("");
  const [saved, setSaved] = useState(false);
  const [usage, setUsage] = useState<SystemUsage | undefined>(undefined);
  const [usageError, setUsageError] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    apiRequest<SettingsObject>("/settings")
      .then((settings) => {
        if (!mounted.current) return;
        const object = settings && typeof settings === "object" ? settings : {};
        setLoaded(object);
        setForm(formFromSettings(object));
      })
      .catch((reason: unknown) => mounted.current && setFormError(errorMessage(reason, "Could not load settings")));
    return () => {
      mounted.current = false;
    };
  }, []);

  const loadUsage = useCallback((withSpinner: boolean) => {
    if (withSpinner) setRefreshing(true);
    invoke("get_system_usage", {})
      .then((snapshot) => {
        if (!mounted.current) return;
        setUsage(usageOf(snapshot));
        setUsageError("");
      })
      .catch((reason: unknown) => mounted.current && setUsageError(messageOf(reason)))
      .finally(() => {
        if (withSpinner && mounted.current) setRefreshing(false);
      });
  }, []);

  useEffect(() => {
    loadUsage(true);
    const timer = window.setInterval(() => loadUsage(false), 5_000);
    return () => window.clearInterval(timer);
  }, [loadUsage]);

  useEffect(() => {
    if (!saved) return;
    const timer = window.setTimeout(() => setSaved(false), 2_000);
    return () => window.clearTimeout(timer);
  }, [saved]);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    try {
      await apiRequest("/settings", { method: "PUT", body: JSON.stringify(settingsFromForm(loaded, form)) });
      if (!mounted.current) return;
      setSaved(true);
      setFormError("");
    } catch (reason) {
      if (mounted.current) setFormError(errorMessage(reason, "Could not save settings"));
    }
  };

  const set = <K extends keyof SettingsForm>(key: K, value: SettingsForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const memoryPercent = usage ? percentOf(usage.systemMemoryUsedBytes, usage.systemMemoryTotalBytes) : 0;
  const diskUsed = usage ? usage.diskTotalBytes - usage.diskAvailableBytes : 0;

  return (
    <div className={embedded ? "general-settings embedded" : "general-settings"}>
      <section className="panel">
        <div className="section-head">
          <div>
            <h2>System usage</h2>
            <p className="muted">Live resource usage by Larkspan and its local data.</p>
          </div>
          <Button icon={<Icon name="refresh" className={refreshing ? "spinning" : undefined} />} disabled={refreshing} onClick={() => loadUsage(true)}>
            Refresh
          </Button>
        </div>
        {usageError ? (
          <p className="form-error">
            <Icon name="warning" size={14} /> {usageError}
          </p>
        ) : null}
        <div className="usage-grid">
          <div className="usage-card">
            <span className="usage-label">CPU</span>
            <strong>{usage ? `${usage.processCpuPercent.toFixed(1)}%` : "—"}</strong>
            <p className="muted">Application process · {usage ? usage.logicalCpuCount : "—"} logical cores</p>
            <Bar value={usage ? Math.min(100, Math.max(0, usage.processCpuPercent)) : 0} />
          </div>
          <div className="usage-card">
            <span className="usage-label">Memory</span>
            <strong>{usage ? formatBytes(usage.processMemoryBytes) : "—"}</strong>
            <p className="muted">
              {usage
                ? `Application process · ${formatBytes(usage.systemMemoryUsedBytes)} of ${formatBytes(usage.systemMemoryTotalBytes)} system`
                : "Application process · Loading…"}
            </p>
            <Bar value={memoryPercent} />
          </div>
          <div className="usage-card">
            <span className="usage-label">Local SQL database</span>
            <strong>{usage ? formatBytes(usage.localDatabaseBytes) : "—"}</strong>
            <p className="muted">SQLite database, WAL and shared-memory files</p>
            <p className="muted">Total local app data: {usage ? formatBytes(usage.appDataBytes) : "—"}</p>
          </div>
          <div className="usage-card">
            <span className="usage-label">Disk space</span>
            <strong>{usage ? `${formatBytes(usage.diskAvailableBytes)} free` : "—"}</strong>
            <p className="muted">
              {usage ? `${formatBytes(diskUsed)} used of ${formatBytes(usage.diskTotalBytes)}` : "Loading…"}
            </p>
            <Bar value={usage ? percentOf(diskUsed, usage.diskTotalBytes) : 0} />
          </div>
        </div>
      </section>
      <form className="panel" onSubmit={(e) => void save(e)}>
        <h2>Crawler defaults</h2>
        <div className="settings-grid">
          <TextField label="User agent" value={form.userAgent} onChange={(e) => set("userAgent", e.target.value)} />
          <TextField label="Request timeout" type="number" min={1} max={120} value={form.timeout} onChange={(e) => set("timeout", e.target.value)} />
          <Field label="Default URL limit">
            <Select value={form.maxUrls} options={URL_LIMITS} ariaLabel="Default URL limit" onChange={(v) => set("maxUrls", v)} />
          </Field>
          <TextField label="Maximum depth" type="number" min={0} value={form.maxDepth} onChange={(e) => set("maxDepth", e.target.value)} />
          <TextField label="Include URL regex" value={form.includeRegex} onChange={(e) => set("includeRegex", e.target.value)} />
          <TextField label="Exclude URL regex" value={form.excludeRegex} onChange={(e) => set("excludeRegex", e.target.value)} />
          <Checkbox label="Respect robots.txt" checked={form.respectRobots} onChange={(v) => set("respectRobots", v)} />
          <Checkbox label="Remove URL query strings" checked={form.removeQuery} onChange={(v) => set("removeQuery", v)} />
          <TextAreaField label="Default custom request headers" className="wide" rows={3} placeholder="Header: value, one per line" value={form.customHeaders} onChange={(e) => set("customHeaders", e.target.value)} />
        </div>
        {formError ? (
          <p className="form-error">
            <Icon name="warning" size={14} /> {formError}
          </p>
        ) : null}
        <Button type="submit" variant="primary" icon={<Icon name="save" />}>
          {saved ? "Saved" : "Save settings"}
        </Button>
      </form>
    </div>
  );
}
