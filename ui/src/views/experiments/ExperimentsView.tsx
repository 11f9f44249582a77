// Content Refresh Experiments: a page's Search Console (and GA4) figures before its release
// against an equal window after it, recorded and measured by the service.
import { CalendarDays, Trash2, TrendingDown, TrendingUp } from "lucide-react";
import { useCallback, useEffect, useState, type FormEvent, type ReactNode } from "react";
import { messageOf as commandMessage } from "../../core/commands";
import { loadSelectedProject } from "../../data/requestCache";
import { apiRequest } from "../../service/api";
import { Button, IconButton, PageHeader, TextField } from "../../kit";
import { SetupNeeded, needsSetup, providerSetupMessage } from "../setupNeeded";
import {
  changeText,
  isUp,
  localReleaseDate,
  percentChange,
  readExperiments,
  todayUtc,
  windowHint,
  type Experiment,
} from "./experiments";
import "./experiments.css";

const loadFailureText = (reason: unknown): string =>
  reason instanceof Error ? `${reason.name}: ${reason.message}` : commandMessage(reason);
const messageOf = (reason: unknown): string => (reason instanceof Error ? reason.message : commandMessage(reason));
const whole = (n: number): string => n.toLocaleString(undefined, { maximumFractionDigits: 0 });

function Change({ latest, baseline, icon }: { latest: number; baseline: number; icon: boolean }) {
  const pct = percentChange(latest, baseline);
  const up = isUp(pct);
  return (
    <span className={`experiment-change ${up ? "up" : "down"}`}>
      {icon ? up ? <TrendingUp size={14} aria-hidden="true" /> : <TrendingDown size={14} aria-hidden="true" /> : null}
      {changeText(pct)}
    </span>
  );
}

function Figure({ label, shown, change }: { label: string; shown: string; change?: ReactNode }) {
  return (
    <div className="experiment-figure">
      <span>{label}</span>
      <strong>{shown}</strong>
      {change}
    </div>
  );
}

function ExperimentCard({ e, busy, onMeasure, onDelete }: { e: Experiment; busy: boolean; onMeasure: () => void; onDelete: () => void }) {
  // Before a first measurement there is no latest figure: the card says so instead of
  // comparing the baseline with zeros.
  const measured = e.lastMeasured !== undefined;
  const pair = (b: number, l: number, f: (n: number) => string = whole) => `${f(b)} → ${measured ? f(l) : "—"}`;
  const ga = (key: "sessions" | "engagedSessions" | "conversions") => [e.ga4Baseline?.[key] ?? 0, e.ga4Latest?.[key] ?? 0] as const;
  const [sb, sl] = ga("sessions");
  const [eb, el] = ga("engagedSessions");
  const [cb, cl] = ga("conversions");
  return (
    <article className="panel experiment-card">
      <header>
        <div>
          <div className="page-eyebrow">RELEASE {localReleaseDate(e.releaseDate)}</div>
          <h2>{e.url}</h2>
        </div>
        <IconButton label={`Delete experiment ${e.url}`} variant="danger" icon={<Trash2 size={15} />} onClick={onDelete} />
      </header>
      <p className="experiment-note">{e.note || "No hypothesis recorded."}</p>
      <div className="experiment-figures">
        <Figure label="Clicks" shown={pair(e.baseline.clicks, e.latest.clicks)} change={measured ? <Change latest={e.latest.clicks} baseline={e.baseline.clicks} icon /> : null} />
        <Figure label="GA4 sessions" shown={pair(sb, sl)} change={measured ? <Change latest={sl} baseline={sb} icon={false} /> : null} />
        <Figure label="GA4 engaged sessions" shown={pair(eb, el)} />
        <Figure label="GA4 conversions" shown={pair(cb, cl)} />
        <Figure
          label="Impressions"
          shown={pair(e.baseline.impressions, e.latest.impressions)}
          change={measured ? <Change latest={e.latest.impressions} baseline={e.baseline.impressions} icon /> : null}
        />
        <Figure label="Position" shown={pair(e.baseline.position, e.latest.position, (n) => n.toFixed(1))} />
        <Figure label="CTR" shown={pair(e.baseline.ctr, e.latest.ctr, (n) => `${(n * 100).toFixed(1)}%`)} />
      </div>
      <footer>
        <Button variant="primary" disabled={busy} onClick={onMeasure}>
          {busy ? "Measuring…" : measured ? "Refresh measurement" : "Measure post-release"}
        </Button>
        {measured ? <small>Last measured {new Date(e.lastMeasured ?? "").toLocaleString()}</small> : null}
      </footer>
    </article>
  );
}

export function ExperimentsView({ onNav }: { onNav?: (view: string) => void }) {
  const [projectId, setProjectId] = useState("");
  const [property, setProperty] = useState("");
  const [ga4Property, setGa4Property] = useState("");
  const [experiments, setExperiments] = useState<Experiment[]>([]);
  const [url, setUrl] = useState("");
  const [releaseDate, setReleaseDate] = useState(todayUtc());
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(0);
  const [error, setError] = useState("");
  const [setup, setSetup] = useState("");

  const reload = useCallback(async (project: string) => {
    setExperiments(readExperiments(await apiRequest(`/experiments?projectId=${encodeURIComponent(project)}`)));
  }, []);

  useEffect(() => {
    let current = true;
    void providerSetupMessage("google").then((message) => {
      if (current && message) setSetup(message);
    });
    Promise.all([loadSelectedProject(), apiRequest<Record<string, unknown>>("/settings")])
      .then(async ([project, settings]) => {
        if (!current) return;
        setProjectId(project);
        setProperty(typeof settings?.gscProperty === "string" ? settings.gscProperty : "");
        setGa4Property(typeof settings?.ga4Property === "string" ? settings.ga4Property : "");
        await reload(project);
      })
      .catch((reason: unknown) => {
        if (current) setError(loadFailureText(reason));
      });
    return () => {
      current = false;
    };
  }, [reload]);

  const fail = (reason: unknown) => {
    if (needsSetup(reason)) setSetup(reason.message);
    else setError(messageOf(reason));
  };

  const start = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(-1);
    setError("");
    setSetup("");
    try {
      await apiRequest("/experiments", {
        method: "POST",
        silentStatuses: [409],
        body: JSON.stringify({ projectId: Number(projectId), url, property, ga4Property, releaseDate, note }),
      });
      setUrl("");
      setNote("");
      await reload(projectId);
    } catch (reason) {
      fail(reason);
    } finally {
      setBusy(0);
    }
  };

  const measure = async (id: number) => {
    setBusy(id);
    setError("");
    setSetup("");
    try {
      await apiRequest(`/experiments/${id}/measure`, { method: "POST", silentStatuses: [409] });
      await reload(projectId);
    } catch (reason) {
      fail(reason);
    } finally {
      setBusy(0);
    }
  };

  const remove = async (id: number) => {
    try {
      await apiRequest(`/experiments/${id}`, { method: "DELETE" });
      await reload(projectId);
    } catch {
      // The service client's notice reports it.
    }
  };

  return (
    <section className="experiments-view" aria-label="Experiments">
      <PageHeader
        kicker="CONTROLLED CONTENT ITERATION"
        title="Content Refresh Experiments"
        description="Stores the pre-release GSC baseline and measures equal, delayed post-release windows."
      />
      {error ? <p className="form-error view-error">{error}</p> : null}
      {setup ? <SetupNeeded message={setup} onNav={onNav} /> : null}

      <form className="panel experiment-form" onSubmit={(event) => void start(event)}>
        <div className="experiment-form-fields">
          <TextField
            label="Updated page URL"
            required
            value={url}
            placeholder="https://example.com/guides/technical-seo-audit"
            onChange={(event) => setUrl(event.target.value)}
          />
          <TextField label="Release date" type="date" required value={releaseDate} onChange={(event) => setReleaseDate(event.target.value)} />
          <TextField
            label="Change hypothesis"
            value={note}
            placeholder="Added original benchmark and improved answer blocks"
            onChange={(event) => setNote(event.target.value)}
          />
          <Button type="submit" variant="primary" icon={<CalendarDays size={15} />} disabled={!projectId || !property || busy === -1}>
            Start experiment
          </Button>
        </div>
        <p className="experiment-hint">{windowHint(property, ga4Property)}</p>
      </form>

      {experiments.length === 0 ? (
        <p className="experiment-empty">No controlled content refreshes yet.</p>
      ) : (
        experiments.map((e) => (
          <ExperimentCard key={e.id} e={e} busy={busy === e.id} onMeasure={() => void measure(e.id)} onDelete={() => void remove(e.id)} />
        ))
      )}
    </section>
  );
}
