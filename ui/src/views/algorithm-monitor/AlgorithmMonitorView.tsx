// Algorithm Monitor: the official ranking-update timeline, kept for a day and stored for an
// instant start, and one update's measured effect on the project's Search Console traffic.
import { ArrowDownRight, ArrowUpRight, ExternalLink, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, openUrl } from "../../core/commands";
import { cachedRemote, loadSelectedProject } from "../../data/requestCache";
import { ALGORITHM_UPDATES_KEY, readJson, writeText } from "../../data/storage";
import { apiRequest } from "../../service/api";
import { Button, DataTable, IconButton, PageHeader, Select, type TableColumn } from "../../kit";
import { SetupNeeded, needsSetup } from "../setupNeeded";
import {
  FEED_TTL_MS,
  changeText,
  endSortValue,
  evidenceDays,
  incidentUrl,
  localDateTime,
  positionSortValue,
  readImpact,
  readUpdates,
  severityClass,
  severityLabel,
  updateDescription,
  type AffectedPage,
  type AlgorithmUpdate,
  type ImpactAnswer,
} from "./algorithmMonitor";
import "./algorithm-monitor.css";

const messageOf = (reason: unknown): string => (reason instanceof Error ? reason.message : String(reason));

function loadFeed(force: boolean): Promise<AlgorithmUpdate[]> {
  const path = force ? `/algorithm/updates?force=1&t=${Date.now()}` : "/algorithm/updates";
  return cachedRemote(
    "algorithm-updates",
    () => apiRequest<{ updates?: unknown }>(path, { silentStatuses: [409] }).then((answer) => readUpdates(answer?.updates)),
    FEED_TTL_MS,
    force,
  );
}

async function loadProperty(): Promise<string> {
  const projectId = await loadSelectedProject();
  if (!projectId) return "";
  const properties = await invoke("load_project_google_properties", { projectId });
  return typeof properties.gscProperty === "string" ? properties.gscProperty : "";
}

function Delta({ pct }: { pct: number }) {
  const down = pct < 0;
  return (
    <span className={`algorithm-delta ${down ? "down" : "up"}`}>
      {down ? <ArrowDownRight size={16} aria-hidden="true" /> : <ArrowUpRight size={16} aria-hidden="true" />}
      {changeText(pct)}
    </span>
  );
}

const grouped = (n: number): string => n.toLocaleString(undefined, { maximumFractionDigits: 0 });
const position = (p: number | undefined): string => (p === undefined ? "—" : p.toFixed(1));

export function AlgorithmMonitorView({ onNav }: { onNav?: (view: string) => void }) {
  const stored = useRef(readUpdates(readJson(ALGORITHM_UPDATES_KEY)));
  const [updates, setUpdates] = useState<AlgorithmUpdate[]>(stored.current);
  const [selected, setSelected] = useState(stored.current[0]?.id ?? "");
  const [property, setProperty] = useState("");
  const [impact, setImpact] = useState<ImpactAnswer | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [setup, setSetup] = useState("");

  const load = useCallback(async (force: boolean) => {
    if (force || stored.current.length === 0) setBusy(true);
    setError("");
    setSetup("");
    try {
      const [feed, gsc] = await Promise.all([loadFeed(force), loadProperty()]);
      setUpdates(feed);
      writeText(ALGORITHM_UPDATES_KEY, JSON.stringify(feed));
      stored.current = feed;
      setSelected((current) => current || (feed[0]?.id ?? ""));
      setProperty(gsc);
    } catch (reason) {
      if (needsSetup(reason)) setSetup(reason.message);
      else setError(messageOf(reason));
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
  }, [load]);

  const choose = (id: string) => {
    setSelected(id);
    setImpact(null);
  };

  const analyse = async () => {
    if (!property) {
      setError("Select and save a Search Console property in Settings first.");
      return;
    }
    setBusy(true);
    setError("");
    setSetup("");
    try {
      const answer = await apiRequest(
        `/algorithm/impact?property=${encodeURIComponent(property)}&incident=${encodeURIComponent(selected)}`,
      );
      setImpact(readImpact(answer));
    } catch (reason) {
      if (needsSetup(reason)) setSetup(reason.message);
      else setError(messageOf(reason));
    } finally {
      setBusy(false);
    }
  };

  const columns: TableColumn<AlgorithmUpdate>[] = [
    {
      id: "update",
      label: "Google update",
      width: "32%",
      sortValue: (u) => u.external_desc.toLocaleLowerCase(),
      render: (u) => (
        <div className="algorithm-update-cell">
          <strong>{u.external_desc}</strong>
          <small>{u.status_impact || "Official Search Status event"}</small>
        </div>
      ),
    },
    { id: "started", label: "Started", sortValue: (u) => Date.parse(u.begin) || 0, render: (u) => localDateTime(u.begin) },
    {
      id: "ended",
      label: "Ended",
      sortValue: endSortValue,
      render: (u) => (u.end ? localDateTime(u.end) : <span className="pill pill-current">Rolling out</span>),
    },
    {
      id: "severity",
      label: "Severity",
      sortValue: (u) => u.severity ?? "",
      render: (u) => <span className={severityClass(u.severity)}>{severityLabel(u.severity)}</span>,
    },
    {
      id: "actions",
      label: "Actions",
      width: "138px",
      render: (u) => (
        <div className="algorithm-actions">
          <button
            type="button"
            className="text-button"
            aria-label={`Select ${u.external_desc} for impact analysis`}
            onClick={() => choose(u.id)}
          >
            {u.id === selected ? "Selected" : "Analyze"}
          </button>
          <IconButton
            label={`Open official source for ${u.external_desc}`}
            icon={<ExternalLink size={15} />}
            onClick={() => void openUrl(incidentUrl(u)).catch((reason: unknown) => setError(messageOf(reason)))}
          />
        </div>
      ),
    },
  ];

  const pageColumns: TableColumn<AffectedPage>[] = [
    {
      id: "page",
      label: "Page",
      width: "38%",
      sortValue: (p) => p.page,
      render: (p) => (
        <a
          href={p.page}
          onClick={(event) => {
            event.preventDefault();
            void openUrl(p.page).catch((reason: unknown) => setError(messageOf(reason)));
          }}
        >
          {p.page}
        </a>
      ),
    },
    { id: "before", label: "Clicks before", sortValue: (p) => p.clicksBefore, render: (p) => grouped(p.clicksBefore) },
    { id: "during", label: "Clicks during", sortValue: (p) => p.clicksDuring, render: (p) => grouped(p.clicksDuring) },
    {
      id: "change",
      label: "Change",
      sortValue: (p) => p.clickDelta,
      render: (p) => (
        <span className={p.clickDelta < 0 ? "algorithm-delta down" : "algorithm-delta up"}>
          {p.clickDelta > 0 ? "+" : ""}
          {grouped(p.clickDelta)}
        </span>
      ),
    },
    { id: "posBefore", label: "Position before", sortValue: (p) => positionSortValue(p.positionBefore), render: (p) => position(p.positionBefore) },
    { id: "posDuring", label: "Position during", sortValue: (p) => positionSortValue(p.positionDuring), render: (p) => position(p.positionDuring) },
  ];

  return (
    <section className="algorithm-monitor-view" aria-label="Algorithm Monitor">
      <PageHeader
        kicker="OFFICIAL GOOGLE UPDATE INTELLIGENCE"
        title="Algorithm Monitor"
        description="Verified update timeline and Search Console impact analysis. Correlation is not represented as causation."
        action={
          <Button icon={<RefreshCw size={15} />} disabled={busy} onClick={() => void load(true)}>
            Refresh official feed
          </Button>
        }
      />
      {error ? <p className="form-error view-error">{error}</p> : null}
      {setup ? <SetupNeeded message={setup} onNav={onNav} /> : null}

      <div className="panel algorithm-toolbar">
        <div className="algorithm-select">
          <span>Google update</span>
          <Select
            ariaLabel="Google update"
            value={selected}
            onChange={choose}
            options={updates.map((u) => ({ value: u.id, label: u.external_desc, description: updateDescription(u) }))}
          />
        </div>
        <div className="algorithm-property">
          <span>GSC property</span>
          <strong>{property || "Not selected"}</strong>
        </div>
        <Button variant="primary" disabled={busy || !selected} onClick={() => void analyse()}>
          {busy ? "Analyzing…" : "Analyze impact"}
        </Button>
      </div>

      <DataTable
        title="Official Google update timeline"
        subtitle={`${updates.length} verified Search Status events`}
        rows={updates}
        columns={columns}
        rowKey={(u) => u.id}
        searchableText={(u) => `${u.external_desc} ${u.status_impact} ${u.severity ?? ""}`}
        searchPlaceholder="Search updates…"
        pageSizes={[10, 25, 50]}
        initialSort={{ id: "started", direction: "desc" }}
        empty={
          busy ? (
            "Loading official feed…"
          ) : (
            <>
              <strong>No official updates available</strong>{" "}
              <span>Refresh the feed to try again.</span>
            </>
          )
        }
      />

      {impact ? (
        <>
          <div className="algorithm-figures">
            <div className="panel algorithm-figure">
              <span>Impact assessment</span>
              <strong className="algorithm-risk">{impact.risk}</strong>
              <small>{impact.confidence} confidence</small>
            </div>
            <div className="panel algorithm-figure">
              <span>Clicks</span>
              <Delta pct={impact.clickChangePct} />
              <small>
                {grouped(impact.before.clicks)} → {grouped(impact.during.clicks)}
              </small>
            </div>
            <div className="panel algorithm-figure">
              <span>Impressions</span>
              <Delta pct={impact.impressionChangePct} />
              <small>
                {grouped(impact.before.impressions)} → {grouped(impact.during.impressions)}
              </small>
            </div>
            <div className="panel algorithm-figure">
              <span>Evidence windows</span>
              <strong>{evidenceDays(impact.during.start, impact.during.end)} days</strong>
              <small>equal before/during periods</small>
            </div>
          </div>
          <DataTable
            title="Affected pages"
            subtitle={`${impact.affectedPages.length} URLs compared across equal evidence windows`}
            rows={impact.affectedPages}
            columns={pageColumns}
            rowKey={(p) => p.page}
            searchableText={(p) => p.page}
            searchPlaceholder="Search affected URL…"
            pageSizes={[10, 25, 50, 100]}
            initialSort={{ id: "change", direction: "asc" }}
            empty={
              <>
                <strong>No page-level impact data</strong>
                <span>Search Console returned no page data for these comparison windows.</span>
              </>
            }
          />
          <div className="panel algorithm-plan">
            <div className="page-eyebrow">EVIDENCE-BASED RESPONSE</div>
            <h2>Recommended action plan</h2>
            <ol>
              {impact.actions.map((action, i) => (
                <li key={i}>{action}</li>
              ))}
            </ol>
            {impact.disclaimer ? <p className="algorithm-disclaimer">{impact.disclaimer}</p> : null}
          </div>
        </>
      ) : null}
    </section>
  );
}
