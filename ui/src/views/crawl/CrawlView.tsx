// The Site Crawl workspace: the start bar and options, the run of the project's background
// crawl job with its live rows, the stored crawl history and the URL inspector.
import { AlertTriangle, Globe, History, Loader2, Pause, Play, SlidersHorizontal, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { invoke, type JsonRecord } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { Button, Checkbox, IconButton, PageHeader, Select, TextInput, ViewLink, useEscape } from "../../kit";
import { dropCrawlEntries, listCrawlViews, loadSelectedProject } from "../../data/requestCache";
import { apiRequest } from "../../service/api";
import { NetworkSettings } from "../network-settings/NetworkSettings";
import { CrawlResults } from "../results/CrawlResults";
import { crawlLabel } from "../results/results";
import { SegmentManager } from "../results/SegmentManager";
import { useCrawlSegments } from "../results/useCrawlSegments";
import { CrawlInspector } from "./CrawlInspector";
import { incomingLinksOnScreen } from "./inspector";
import { CrawlOptionsPanel, type CrawlConfigProfile } from "./CrawlOptionsPanel";
import {
  buildCrawlOptions,
  DEFAULT_FORM_OPTIONS,
  formOptionsFromSettings,
  headerTextFromSettings,
  profileConfigJson,
  restoreProfile,
  type ExtractionSchema,
  type FormOptions,
  type RenderMode,
} from "./crawlOptions";
import { LOCAL_SITE_QUESTION, localSiteOption, useLocalSitePermission, useRememberedStartUrl } from "./localSite";
import { deriveProgress, formatElapsed, formatEta, formatRate, localDateTime } from "./progress";
import { useCrawlRun, type CrawlViewSummary } from "./useCrawlRun";
import "./crawl.css";

const SIZE_OPTIONS = [
  { value: "0", label: "Unlimited crawl", description: "No URL limit" },
  { value: "100", label: "Quick crawl", description: "Up to 100 URLs" },
  { value: "500", label: "Deep crawl", description: "Up to 500 URLs, sitemap and images" },
];
const MODE_OPTIONS = [
  { value: "static", label: "Static HTML", description: "Fast HTTP crawl" },
  { value: "javascript", label: "JavaScript", description: "Rendered by Playwright" },
];

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

interface Project {
  id: string | number;
  domain?: string;
}

// The frame remounts the view when the selected project changes; without a project id from the
// caller, the view reads the core's selected project once when it opens.
export function CrawlView({ projectId, navigate }: { projectId?: string; navigate?: (view: string) => void }) {
  const [selected, setSelected] = useState<string | null>(projectId ?? null);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    if (projectId !== undefined) {
      setSelected(projectId);
      return undefined;
    }
    let current = true;
    loadSelectedProject()
      .then((id) => current && setSelected(typeof id === "string" ? id : ""))
      .catch((reason: unknown) => {
        if (!current) return;
        setSelected("");
        setFailure(messageOf(reason));
      });
    return () => {
      current = false;
    };
  }, [projectId]);
  if (selected === null) return null;
  return <CrawlWorkspace projectId={selected} initialError={failure} navigate={navigate} />;
}

function CrawlWorkspace({ projectId, initialError, navigate }: { projectId: string; initialError: string; navigate?: (view: string) => void }) {
  const { startUrl, setStartUrl, offer: offerStartUrl } = useRememberedStartUrl(projectId);
  const localSite = useLocalSitePermission(projectId, startUrl);
  const [size, setSize] = useState("500");
  const [renderMode, setRenderMode] = useState<RenderMode>("static");
  const [form, setForm] = useState<FormOptions>({ ...DEFAULT_FORM_OPTIONS });
  const [headerText, setHeaderText] = useState("");
  const [schemas, setSchemas] = useState<ExtractionSchema[]>([]);
  const [profiles, setProfiles] = useState<CrawlConfigProfile[]>([]);
  const [profileId, setProfileId] = useState("");
  const [profileName, setProfileName] = useState("");
  const [previewText, setPreviewText] = useState("");
  const [advanced, setAdvanced] = useState(false);
  useEscape(() => setAdvanced(false), advanced);
  const [error, setError] = useState(initialError);
  const [crawls, setCrawls] = useState<CrawlViewSummary[]>([]);
  const [selectedCrawl, setSelectedCrawl] = useState("");
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(10);
  const [inspected, setInspected] = useState<JsonRecord | null>(null);

  const loadCrawlList = useCallback(
    async (force = false) => {
      const list = (await listCrawlViews(projectId, force)) as unknown as CrawlViewSummary[];
      setCrawls(list);
      if (list.length > 0) setSelectedCrawl((sel) => (sel === "" ? String(list[0]?.id) : sel));
      return list;
    },
    [projectId],
  );

  const onCrawlStored = useCallback(
    (crawlId: number) => {
      dropCrawlEntries(projectId);
      setSelectedCrawl(String(crawlId));
      setPage(1);
      loadCrawlList(true).catch((reason: unknown) => setError(messageOf(reason)));
    },
    [projectId, loadCrawlList],
  );

  const run = useCrawlRun({ projectId, page, pageSize, onCrawlStored, setError });
  const segmentStore = useCrawlSegments(projectId, setError);
  const servePage = useCallback((next: number, size: number) => {
    setPage(next);
    setPageSize(size);
  }, []);

  const loadProfiles = useCallback(async () => {
    const list = (await invoke("list_crawl_config_profiles", { projectId })) as unknown as CrawlConfigProfile[];
    setProfiles(list);
  }, [projectId]);

  useEffect(() => {
    let current = true;
    const fail = (reason: unknown) => current && setError(messageOf(reason));
    Promise.all([apiRequest<Project[]>("/projects"), apiRequest<JsonRecord>("/settings")])
      .then(([projects, settings]) => {
        if (!current) return;
        const project = (Array.isArray(projects) ? projects : []).find((p) => String(p.id) === projectId);
        if (project?.domain) offerStartUrl(project.domain);
        setSize("0");
        setForm(formOptionsFromSettings(settings));
        setHeaderText(headerTextFromSettings(settings));
      })
      .catch(fail);
    if (projectId !== "") {
      loadCrawlList().catch(fail);
      apiRequest<ExtractionSchema[]>(`/extraction-schemas?projectId=${encodeURIComponent(projectId)}`)
        .then((list) => current && setSchemas(Array.isArray(list) ? list : []))
        .catch(fail);
      invoke("list_crawl_config_profiles", { projectId })
        .then((list) => current && setProfiles(list as unknown as CrawlConfigProfile[]))
        .catch(fail);
    }
    return () => {
      current = false;
    };
  }, [projectId, loadCrawlList, offerStartUrl]);

  const startCrawl = () => {
    setPage(1);
    void run.start(startUrl, Number(size), { ...buildCrawlOptions(form, headerText, renderMode, schemas), ...localSiteOption(localSite) });
  };

  const deleteSelectedCrawl = async () => {
    if (selectedCrawl === "") return;
    try {
      await invoke("delete_crawl", { crawlId: Number(selectedCrawl) });
      dropCrawlEntries(projectId);
      const list = (await listCrawlViews(projectId, true)) as unknown as CrawlViewSummary[];
      setCrawls(list);
      setSelectedCrawl(list.length > 0 ? String(list[0]?.id) : "");
      setPage(1);
      if (list.length === 0) run.clearTable();
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const archiveProfile = async () => {
    try {
      const saved = await invoke("save_crawl_config_profile", {
        projectId,
        name: profileName,
        configJson: profileConfigJson(form, renderMode),
      });
      await loadProfiles();
      setProfileId(String(saved));
      setProfileName("");
      setError("");
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const restore = (id: string) => {
    setProfileId(id);
    const profile = profiles.find((p) => String(p.id) === id);
    if (!profile) return;
    try {
      const next = restoreProfile(form, renderMode, profile.configJson);
      setForm(next.form);
      setRenderMode(next.renderMode);
      setError("");
    } catch (reason) {
      setError(`Could not load crawl profile: ${messageOf(reason)}`);
    }
  };

  const deleteProfile = async () => {
    try {
      await invoke("delete_crawl_config_profile", { projectId, profileId: Number(profileId) });
      setProfileId("");
      await loadProfiles();
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const { job, progress, crawling, rows, total, elapsed, liveFacets } = run;
  const derived = deriveProgress(num(job?.urlCount), total, progress, elapsed);
  const paused = job?.state === "paused";
  const live = crawling || job?.state === "interrupted";
  const selected = crawls.find((c) => String(c.id) === selectedCrawl) ?? crawls[0];
  // A running crawl's counters come from its live rows, as they are made.
  const facets: JsonRecord = crawling ? liveFacets : (selected?.facets ?? {});
  const crawledCount = crawling ? derived.completed : num(selected?.urlCount);
  const open = useCallback((row: JsonRecord) => setInspected(row), []);
  const historyOptions = useMemo(
    () => crawls.map((c) => ({ value: String(c.id), label: crawlLabel(c), description: localDateTime(c.createdAt) })),
    [crawls],
  );
  // The inspector finds incoming links among every row of the crawl on screen, not the page.
  const inspectedCrawl = live || selectedCrawl === "" ? 0 : Number(selectedCrawl);
  const loadIncoming = useCallback(
    (url: string, keep: number, progress: (read: number, total: number) => void, current: () => boolean) =>
      incomingLinksOnScreen(projectId, live, inspectedCrawl, url, keep, progress, current),
    [projectId, live, inspectedCrawl],
  );

  return (
    <div className="crawl-view">
      <PageHeader
        kicker="WEBSITE CRAWLER"
        title="Site Crawl"
        description={projectId !== "" ? "Results are stored in the local project database." : "Select a project on Overview before crawling."}
        action={
          <div className="view-links">
            <ViewLink view="Automation" navigate={navigate}>
              Schedule crawls
            </ViewLink>
            <ViewLink view="Toolbench" navigate={navigate}>
              SEO Toolbench
            </ViewLink>
            {crawls.length > 0 && (
              <div className="crawl-history">
                <span title="Saved crawl history">
                  <History size={16} />
                </span>
                <Select
                  ariaLabel="Crawl history"
                  value={selectedCrawl}
                  options={historyOptions}
                  onChange={(id) => {
                    setSelectedCrawl(id);
                    setPage(1);
                  }}
                />
                <IconButton label="Delete selected crawl" icon={<Trash2 size={15} />} onClick={() => void deleteSelectedCrawl()} />
              </div>
            )}
          </div>
        }
      />

      <div className="crawl-bar">
        <Globe size={16} className="crawl-bar-icon" aria-hidden="true" />
        <TextInput
          className="crawl-start-url"
          aria-label="Start URL"
          value={startUrl}
          placeholder="https://example.com"
          disabled={crawling}
          onChange={(e) => setStartUrl(e.target.value)}
        />
        <Select ariaLabel="Rendering mode" value={renderMode} options={MODE_OPTIONS} onChange={(v) => setRenderMode(v === "javascript" ? "javascript" : "static")} />
        <Select ariaLabel="Crawl size" value={size} options={SIZE_OPTIONS} onChange={setSize} />
        <Button
          variant="primary"
          className={paused && crawling ? "primary is-paused" : crawling ? "primary is-crawling" : "primary"}
          disabled={crawling || projectId === "" || startUrl.trim() === ""}
          onClick={startCrawl}
          icon={paused && crawling ? <Pause size={15} /> : crawling ? <Loader2 size={15} className="spin" /> : <Play size={15} />}
        >
          {paused && crawling ? "Paused" : crawling ? "Crawling…" : "Start crawl"}
        </Button>
        <IconButton
          label="Advanced crawl configuration"
          active={advanced}
          aria-expanded={advanced}
          onClick={() => setAdvanced((v) => !v)}
          icon={<SlidersHorizontal size={16} />}
        />
      </div>

      {advanced && localSite.origin !== null && (
        <Checkbox className="crawl-local-site" label={LOCAL_SITE_QUESTION} checked={localSite.allowed} onChange={localSite.setAllowed} />
      )}
      {advanced && (
        <CrawlOptionsPanel
          form={form}
          setForm={setForm}
          headerText={headerText}
          setHeaderText={setHeaderText}
          startUrl={startUrl}
          schemas={schemas}
          profiles={profiles}
          profileId={profileId}
          profileName={profileName}
          setProfileName={setProfileName}
          canArchive={projectId !== "" && profileName.trim() !== ""}
          onArchive={() => void archiveProfile()}
          onRestore={restore}
          onDeleteProfile={() => void deleteProfile()}
          previewText={previewText}
          setPreviewText={setPreviewText}
          navigate={navigate}
        />
      )}
      {advanced && (
        <div className="crawl-advanced-extra">
          <NetworkSettings projectId={projectId} startUrl={startUrl} fields={form} onChange={(patch) => setForm((f) => ({ ...f, ...patch }))} setError={setError} />
          <SegmentManager projectId={projectId} store={segmentStore} setError={setError} />
        </div>
      )}

      {crawling && (
        <div role="status" className={paused ? "crawl-progress is-paused" : "crawl-progress"}>
          <div className="crawl-progress-line">
            {paused ? <Pause size={15} /> : <Loader2 size={15} className="spin" />}
            <span>{paused ? "Crawl paused" : "Crawling"}</span> <strong>{job?.startUrl || startUrl}</strong>
          </div>
          <div>{`${derived.completed} complete · ${progress.queuedCount} queued · ${derived.percent}%`}</div>
          <div className="crawl-progress-track determinate">
            <div className="crawl-progress-fill" style={{ width: `${derived.percent}%` }} />
          </div>
          <div className="crawl-progress-facts">
            <span>{formatRate(derived.rate)}</span>
            <span>{`${progress.discoveredCount} discovered`}</span>
            <span>{formatEta(derived.etaSeconds)}</span>
            <span>{formatElapsed(elapsed)}</span>
          </div>
          <div className="crawl-progress-controls">
            <small>Results appear below as each URL is processed. The crawl continues in the background.</small>
            {paused ? (
              <Button small icon={<Play size={14} />} onClick={() => void run.control("resume")}>Resume</Button>
            ) : (
              <Button small icon={<Pause size={14} />} onClick={() => void run.control("pause")}>Pause</Button>
            )}
            <Button small variant="danger" className="secondary danger" onClick={() => void run.control("stop")}>Stop</Button>
          </div>
        </div>
      )}

      {error !== "" && (
        <p className="crawl-error">
          <AlertTriangle size={15} /> {error}
        </p>
      )}

      {job?.state === "interrupted" && (
        <div className="crawl-recovered">
          <span>{`Recovered ${derived.completed} URLs from an interrupted crawl. Partial evidence is available below.`}</span>
          <Button variant="primary" small onClick={startCrawl} disabled={projectId === "" || startUrl.trim() === ""}>
            Restart crawl
          </Button>
        </div>
      )}

      <div className="crawl-stats">
        <div><span>URLs crawled</span><strong>{crawledCount}</strong></div>
        <div><span>2xx responses</span><strong>{num(facets.successCount)}</strong></div>
        <div><span>Redirects</span><strong>{num(facets.redirectCount)}</strong></div>
        <div><span>URLs with issues</span><strong>{num(facets.issueCount)}</strong></div>
      </div>

      {/* One results browser for the crawl on screen: the running (or interrupted) job's live
          page while there is one, then, once the job has stored its crawl, that crawl. */}
      {(live || selectedCrawl !== "") && (
        <CrawlResults
          projectId={projectId}
          crawls={crawls}
          selectedCrawl={selectedCrawl}
          crawling={live}
          liveRows={rows}
          liveTotal={derived.completed}
          liveFacets={liveFacets}
          onPage={servePage}
          onOpenRow={open}
          segments={segmentStore.segments}
          schemas={schemas}
          setError={setError}
          navigate={navigate}
        />
      )}

      {inspected && <CrawlInspector row={inspected} projectId={projectId} loadIncoming={loadIncoming} close={() => setInspected(null)} />}
    </div>
  );
}
