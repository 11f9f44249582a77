import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, messageOf, openUrl } from "../../core/commands";
import { PROJECT_CHANGE_EVENT, type Project } from "../../frame/projects";
import { showNotice } from "../../frame/notices";
import { INTEGRATIONS_VIEW } from "../../frame/views";
import { Button, Checkbox, Select, TextField, validateWebsiteUrl, type SelectOption } from "../../kit";
import { listCrawlViews, setCachedSelectedProject } from "../../data/requestCache";
import { ApiError, apiRequest } from "../../service/api";
import { LOCAL_SITE_QUESTION, useLocalSitePermission } from "../crawl/localSite";
import { projectCrawlOptions } from "../crawl/projectCrawlOptions";
import {
  clearOnboardingDraft,
  crawlNote,
  crawlStartUrl,
  firstStep,
  isOnboardingComplete,
  anyOnboardingComplete,
  markOnboardingComplete,
  markSerpDone,
  propertyOptions,
  readGoogleConnections,
  readOnboardingDraft,
  saveGoogleConnections,
  serpDone,
  refusedAsPrivate,
  wizardRefusal,
  writeOnboardingDraft,
} from "./onboardingState";
import "./onboarding.css";

interface Props {
  onGateChange: (active: boolean) => void;
  navigate: (view: string) => void;
  // The view the workspace shows behind the wizard.
  activeView?: string;
}

// A message belongs to the step whose action it answers; another step never shows it.
interface StepMessage {
  text: string;
  level: Level;
  step: number;
}
const CRAWL_STEP = 2;

declare global {
  interface Window {
    // Set only by the end-to-end tests of other views (an init script before the page loads),
    // which start in a workspace whose first run is behind it.
    __LARKSPAN_ONBOARDING_DONE__?: boolean;
  }
}

type Service = "gsc" | "ga4";
type Level = "warning" | "info";
interface Setup {
  project?: Project;
  gsc: boolean;
  ga4: boolean;
  gscProperty: string;
  ga4Property: string;
  crawl: boolean;
  serp: boolean;
}
interface GoogleStatus {
  gsc?: { connected?: boolean };
  ga4?: { connected?: boolean };
  configured?: boolean;
  account?: string;
  // The consent this window started, redeemed by this poll.
  consent?: { connected?: boolean; message?: string };
}

const EMPTY_SETUP: Setup = { gsc: false, ga4: false, gscProperty: "", ga4Property: "", crawl: false, serp: false };
const STEPS = [
  { title: "Project", subtitle: "Create the website project" },
  { title: "Google data", subtitle: "Connect your Google accounts" },
  { title: "Site crawl", subtitle: "Collect technical evidence" },
  { title: "SERP evidence", subtitle: "Set up search evidence" },
];
const SERVICE_NAMES: Record<Service, string> = { gsc: "Google Search Console", ga4: "Google Analytics 4" };
const QUIET = { silent: true } as const;
const sleep = (ms: number) => new Promise((resolve) => window.setTimeout(resolve, ms));
const text = (v: unknown): string => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const failureText = (reason: unknown, fallback: string): string =>
  reason instanceof ApiError ? reason.message : typeof reason === "string" ? reason : messageOf(reason) || fallback;

// Whether a provider is set up on this installation: "search" by the provider list. An answer
// that cannot be read counts as set up, so the step stays required as specified.
async function providerConfigured(name: string): Promise<boolean> {
  try {
    const answer = await apiRequest<unknown>("/integrations", QUIET);
    const list = isRecord(answer) && Array.isArray(answer.providers) ? answer.providers.filter(isRecord) : [];
    const entry = list.find((p) => p.provider === name);
    return entry ? entry.state !== "not_configured" : true;
  } catch (reason) {
    return !(reason instanceof ApiError && reason.status === 404);
  }
}

// A stored crawl's page count from the crawl list, read afresh (the crawl may have just been
// stored), never from its rows: on a large crawl those are one answer of over a hundred
// megabytes. Without `crawlId` the newest crawl's; 0 when there is no such crawl.
async function storedPageCount(projectId: string, crawlId?: number): Promise<number> {
  const views = await listCrawlViews(projectId, true);
  const list = Array.isArray(views) ? views : [];
  const view = crawlId === undefined ? list[0] : list.find((v) => v.id === crawlId);
  return typeof view?.urlCount === "number" ? view.urlCount : 0;
}

export function OnboardingWizard({ onGateChange, navigate, activeView = "" }: Props) {
  const [initialised, setInitialised] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  // Set aside while the person sets up a provider in Settings → Integrations: the workspace is
  // usable meanwhile, and "Resume setup" brings the wizard back with a fresh check.
  const [aside, setAside] = useState(false);
  const [setup, setSetup] = useState<Setup>(EMPTY_SETUP);
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  const [refreshFailed, setRefreshFailed] = useState(false);
  const [statusAvailable, setStatusAvailable] = useState(true);
  // Decision of this installation: a provider nobody set up never blocks the gate.
  const [googleSetUp, setGoogleSetUp] = useState(true);
  const [searchSetUp, setSearchSetUp] = useState(true);
  const [message, setStepMessage] = useState<StepMessage | null>(null);
  const stepRef = useRef(0);
  stepRef.current = step;
  const setMessage = useCallback((next: { text: string; level: Level } | null, at?: number) => {
    setStepMessage(next === null ? null : { ...next, step: at ?? stepRef.current });
  }, []);
  // The view shown before "Open Integrations" moved the workspace, to go back to at the end.
  const returnView = useRef<string | null>(null);
  const viewRef = useRef(activeView);
  viewRef.current = activeView;
  const [name, setName] = useState("");
  const [domain, setDomain] = useState("");
  const [domainError, setDomainError] = useState("");
  const [options, setOptions] = useState<Record<Service, SelectOption[]>>({ gsc: [], ga4: [] });
  const [note, setNote] = useState("");
  const [serpQuery, setSerpQuery] = useState("");
  const [crawlState, setCrawlState] = useState("idle");
  const crawlPoll = useRef(0);
  const authPoll = useRef(0);
  const loadsStarted = useRef(new Set<string>());
  const stepChosen = useRef(false);
  const mounted = useRef(true);
  const setupRef = useRef(setup);
  setupRef.current = setup;

  const googleDone = !googleSetUp || (setup.gsc && setup.ga4 && setup.gscProperty !== "" && setup.ga4Property !== "");
  const serpStepDone = !searchSetUp || setup.serp;
  const done = [Boolean(setup.project), googleDone, setup.crawl, serpStepDone];
  const complete = done.every(Boolean);
  const active = initialised && !dismissed && !complete && !aside;
  const crawlActive = crawlState === "running" || crawlState === "paused";
  const projectId = setup.project ? String(setup.project.id) : "";
  const startUrl = setup.project ? crawlStartUrl(setup.project.domain) : "";
  // The same answer Site Crawl keeps for the project.
  const [refusedPrivate, setRefusedPrivate] = useState(false);
  const localSite = useLocalSitePermission(projectId, startUrl, refusedPrivate);

  useEffect(() => {
    onGateChange(active);
  }, [active, onGateChange]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      crawlPoll.current += 1;
      authPoll.current += 1;
    };
  }, []);

  const warn = useCallback(
    (reason: unknown, fallback: string) => setMessage({ text: failureText(reason, fallback), level: "warning" }),
    [setMessage],
  );

  const loadOptions = useCallback(async (service: Service, quiet: boolean) => {
    if (!quiet) setBusy(true);
    try {
      const answer = await apiRequest<unknown>(`/integrations/google/properties?service=${service}`, quiet ? QUIET : {});
      if (mounted.current) setOptions((o) => ({ ...o, [service]: propertyOptions(service, answer) }));
    } catch (reason) {
      if (!quiet && mounted.current) warn(reason, "Could not load Google properties");
    } finally {
      if (!quiet && mounted.current) setBusy(false);
    }
  }, [warn]);

  const projectName = () => setupRef.current.project?.name ?? "";

  // Follows the project's crawl until it ends or a newer poll takes over.
  const pollCrawl = useCallback(async (projectId: string) => {
    crawlPoll.current += 1;
    const generation = crawlPoll.current;
    try {
      for (;;) {
        await sleep(1_200);
        if (!mounted.current || generation !== crawlPoll.current) return;
        const job = await invoke("get_crawl_job", { projectId });
        if (!mounted.current || generation !== crawlPoll.current) return;
        if (!job) continue;
        const state = text(job.state);
        setCrawlState(state);
        setNote(crawlNote(job.urlCount, state === "paused"));
        if (state === "failed" || state === "interrupted") throw new Error(text(job.error) || `Crawl ended as ${state}`);
        if (state === "stopped") {
          setSetup((s) => ({ ...s, crawl: false }));
          setNote(`Crawl canceled · ${crawlNote(job.urlCount, false)}`);
          showNotice(`Site crawl for ${projectName()} was canceled.`, "warning");
          return;
        }
        if (state === "completed") {
          const count = typeof job.crawlId === "number" ? await storedPageCount(projectId, job.crawlId) : 0;
          if (!mounted.current || generation !== crawlPoll.current) return;
          setSetup((s) => ({ ...s, crawl: count > 0 }));
          setStep(3);
          showNotice(`Site crawl for ${projectName()} is complete · ${count} URLs saved.`, "success");
          return;
        }
      }
    } catch (reason) {
      if (!mounted.current || generation !== crawlPoll.current) return;
      setCrawlState("failed");
      const refusal = failureText(reason, "The crawl failed");
      if (refusedAsPrivate(refusal)) setRefusedPrivate(true);
      const textOfFailure = wizardRefusal(refusal);
      setMessage({ text: textOfFailure, level: "warning" }, CRAWL_STEP);
      showNotice(textOfFailure, "error");
    }
  }, [setMessage]);

  const refresh = useCallback(async () => {
    setChecking(true);
    setMessage(null);
    try {
      const [projects, selected, settings] = await Promise.all([
        apiRequest<Project[]>("/projects"),
        invoke("load_selected_project", {}).catch(() => ""),
        apiRequest<Record<string, unknown>>("/settings").catch(() => ({}) as Record<string, unknown>),
      ]);
      const project = (Array.isArray(projects) ? projects : []).find((p) => String(p.id) === String(selected));
      const draft = readOnboardingDraft();
      const projectId = project ? String(project.id) : "";
      const stored = project
        ? await invoke("load_project_google_properties", { projectId }).catch(() => ({}) as Record<string, unknown>)
        : {};
      const draftOwn = draft.projectId === undefined || String(draft.projectId) === projectId;
      const pick = (key: "gscProperty" | "ga4Property") =>
        text((stored as Record<string, unknown>)[key]) || text(settings[key]) || (draftOwn ? draft[key] : "");
      const gscProperty = pick("gscProperty");
      const ga4Property = pick("ga4Property");
      const storedRecord = stored as Record<string, unknown>;
      if (project && (!text(storedRecord.gscProperty) || !text(storedRecord.ga4Property)) && (gscProperty || ga4Property)) {
        await invoke("save_project_google_properties", { projectId, gscProperty, ga4Property }).catch(() => undefined);
      }
      let crawl = false;
      let jobState = "";
      if (project) {
        crawl = (await storedPageCount(projectId).catch(() => 0)) > 0;
        const job = await invoke("get_crawl_job", { projectId }).catch(() => null);
        if (job) {
          jobState = text(job.state);
          setCrawlState(jobState);
          if (jobState === "running" || jobState === "paused") {
            crawl = false;
            setNote(crawlNote(job.urlCount, jobState === "paused"));
            void pollCrawl(projectId);
          } else if (jobState === "stopped" || jobState === "failed" || jobState === "interrupted") {
            crawl = false;
          }
        }
      }
      const serp = project ? serpDone(projectId) : false;
      let connections = project ? readGoogleConnections(projectId) : { gsc: false, ga4: false };
      let googleConfigured = true;
      try {
        const status = await apiRequest<GoogleStatus>("/integrations/google/status", QUIET);
        connections = { gsc: status?.gsc?.connected === true, ga4: status?.ga4?.connected === true };
        googleConfigured = status?.configured !== false;
        if (project) saveGoogleConnections(projectId, connections);
        setStatusAvailable(true);
      } catch {
        setStatusAvailable(false);
      }
      const searchConfigured = await providerConfigured("search");
      if (!mounted.current) return;
      setGoogleSetUp(googleConfigured);
      setSearchSetUp(searchConfigured);
      const next: Setup = { project, ...connections, gscProperty, ga4Property, crawl, serp };
      if (!stepChosen.current) {
        stepChosen.current = true;
        const flags = {
          project: Boolean(project),
          googleDone: !googleConfigured || (next.gsc && next.ga4 && gscProperty !== "" && ga4Property !== ""),
          crawl,
          serp,
        };
        // A draft of this project restores its step.
        const restored = project && draftOwn && draft.projectId !== undefined ? draft.step : -1;
        setStep(restored >= 0 ? Math.min(restored, firstStep(flags, jobState === "running" || jobState === "paused")) : firstStep(flags, jobState === "running" || jobState === "paused"));
        if (!project) {
          setName(draft.projectName);
          setDomain(draft.domain);
        }
        setSerpQuery(draftOwn ? draft.serpQuery : "");
      }
      setSetup(next);
      if (project) {
        setName(project.name);
        setDomain(project.domain);
      }
      if (!draftOwn) {
        clearOnboardingDraft();
        setSerpQuery("");
      }
      setRefreshFailed(false);
    } catch (reason) {
      if (!mounted.current) return;
      setRefreshFailed(true);
      warn(reason, "Could not check the setup");
    } finally {
      if (mounted.current) setChecking(false);
    }
  }, [pollCrawl, setMessage, warn]);

  // Start: an earlier completion dismisses the wizard for good.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      if (window.__LARKSPAN_ONBOARDING_DONE__ === true) {
        setDismissed(true);
        setInitialised(true);
        return;
      }
      try {
        const [selected, projects] = await Promise.all([invoke("load_selected_project", {}), apiRequest<Project[]>("/projects")]);
        const list = Array.isArray(projects) ? projects : [];
        const selectedDone = list.some((p) => String(p.id) === String(selected)) && isOnboardingComplete(String(selected));
        if (list.length > 0 && (selectedDone || anyOnboardingComplete(list.map((p) => p.id)))) {
          clearOnboardingDraft();
          if (!cancelled) setDismissed(true);
        } else {
          await refresh();
        }
      } catch {
        await refresh();
      }
      if (!cancelled && mounted.current) setInitialised(true);
    })();
    return () => {
      cancelled = true;
    };
  }, [refresh]);

  // A failed refresh, or a Google status that could not be read, is tried again every 10 s.
  useEffect(() => {
    if (!active || (!refreshFailed && statusAvailable)) return;
    const timer = window.setInterval(() => void refresh(), 10_000);
    return () => window.clearInterval(timer);
  }, [active, refreshFailed, statusAvailable, refresh]);

  // The draft follows every change while the wizard is open.
  useEffect(() => {
    if (!initialised || dismissed || complete) return;
    const projectId = setup.project ? Number(setup.project.id) : undefined;
    writeOnboardingDraft({
      ...(projectId !== undefined && Number.isFinite(projectId) ? { projectId } : {}),
      step,
      projectName: name,
      domain,
      gscProperty: setup.gscProperty,
      ga4Property: setup.ga4Property,
      serpQuery,
    });
  }, [initialised, dismissed, complete, setup.project, setup.gscProperty, setup.ga4Property, step, name, domain, serpQuery]);

  // Closed: the workspace goes back to the view it showed before the wizard moved it to
  // Integrations, unless the person has gone elsewhere since.
  useEffect(() => {
    if (!dismissed || returnView.current === null) return;
    const back = returnView.current;
    returnView.current = null;
    if (viewRef.current === INTEGRATIONS_VIEW && back !== "") navigate(back);
  }, [dismissed, navigate]);

  // Completion is written once, with the project.
  useEffect(() => {
    if (!initialised || dismissed || !complete || !setup.project) return;
    markOnboardingComplete({ id: setup.project.id, domain: setup.project.domain });
    clearOnboardingDraft();
    setDismissed(true);
  }, [initialised, dismissed, complete, setup.project]);

  // On the Google step, a connected service without options loads them once per project.
  useEffect(() => {
    if (step !== 1 || !setup.project || !statusAvailable) return;
    for (const service of ["gsc", "ga4"] as Service[]) {
      const key = `${setup.project.id}:${service}`;
      if (setup[service] && options[service].length === 0 && !loadsStarted.current.has(key)) {
        loadsStarted.current.add(key);
        void loadOptions(service, true);
      }
    }
  }, [step, setup, statusAvailable, options, loadOptions]);

  if (!initialised || dismissed || complete) return null;

  const createProject = async () => {
    if (name.trim() === "") return setMessage({ text: "Project name is required.", level: "warning" });
    const check = validateWebsiteUrl(domain);
    if (!check.ok) return setDomainError(check.error);
    setDomain(check.value);
    setBusy(true);
    try {
      const existing = setup.project;
      // An existing project keeps its id; a name or address corrected here is saved to it, so a
      // mistyped address can be fixed without leaving the wizard.
      const project = !existing
        ? await apiRequest<Project>("/projects", {
            method: "POST",
            body: JSON.stringify({ name: name.trim(), domain: check.value, language: "English", market: "Global" }),
          })
        : existing.name !== name.trim() || existing.domain !== check.value
          ? await apiRequest<Project>(`/projects/${encodeURIComponent(String(existing.id))}`, {
              method: "PATCH",
              body: JSON.stringify({ name: name.trim(), domain: check.value }),
            })
          : existing;
      await invoke("save_selected_project", { projectId: String(project.id) });
      // Views read the selection through the request cache, which still holds the empty one.
      setCachedSelectedProject(String(project.id));
      window.dispatchEvent(new CustomEvent(PROJECT_CHANGE_EVENT, { detail: { projectId: String(project.id) } }));
      setSetup((s) => ({ ...s, project }));
      setStep(1);
    } catch (reason) {
      warn(reason, "Could not create the project");
    } finally {
      setBusy(false);
    }
  };

  const checkStatus = async (only?: Service): Promise<boolean> => {
    const status = await apiRequest<GoogleStatus>("/integrations/google/status", QUIET);
    // The Google account a redeemed consent connected is named, so a wrong one is seen at once.
    if (status?.consent?.connected) {
      showNotice(status.account ? `Google account ${status.account} connected.` : "Google account connected.", "success");
    } else if (status?.consent) {
      setMessage({ text: status.consent.message ?? "Google access was not granted. Connect again.", level: "info" });
    }
    const flags = { gsc: status?.gsc?.connected === true, ga4: status?.ga4?.connected === true };
    if (projectId) saveGoogleConnections(projectId, flags);
    setStatusAvailable(true);
    setSetup((s) => ({ ...s, ...flags }));
    for (const service of ["gsc", "ga4"] as Service[]) if (flags[service]) void loadOptions(service, true);
    return only ? flags[only] : flags.gsc && flags.ga4;
  };

  const connectGoogle = async () => {
    try {
      const { url } = await apiRequest<{ url: string }>("/integrations/google/start?service=google");
      await openUrl(url);
      setMessage({ text: "Authorize Google access in the browser. Larkspan will refresh this step automatically.", level: "info" });
    } catch (reason) {
      return warn(reason, "Could not start Google authorization");
    }
    authPoll.current += 1;
    const generation = authPoll.current;
    for (let attempt = 0; attempt < 60; attempt += 1) {
      await sleep(attempt === 0 ? 1_200 : 2_500);
      if (!mounted.current || generation !== authPoll.current) return;
      try {
        if (await checkStatus()) {
          if (!mounted.current || generation !== authPoll.current) return;
          setMessage(null);
          return;
        }
      } catch {
        // An attempt that fails is just one attempt.
      }
    }
    if (mounted.current && generation === authPoll.current) {
      setMessage({ text: "Authorization is still pending. Finish the browser step or use Refresh data as a fallback.", level: "info" });
    }
  };

  const saveProperties = async () => {
    if (!setup.project || !setup.gscProperty || !setup.ga4Property) {
      return setMessage({ text: "Connect both services and select both properties.", level: "warning" });
    }
    setBusy(true);
    try {
      const settings = await apiRequest<Record<string, unknown>>("/settings");
      await apiRequest("/settings", {
        method: "PUT",
        body: JSON.stringify({ ...(isRecord(settings) ? settings : {}), gscProperty: setup.gscProperty, ga4Property: setup.ga4Property }),
      });
      await invoke("save_project_google_properties", { projectId, gscProperty: setup.gscProperty, ga4Property: setup.ga4Property });
      setStep(2);
    } catch (reason) {
      warn(reason, "Could not save the properties");
    } finally {
      setBusy(false);
    }
  };

  const startCrawl = async () => {
    if (!setup.project) return;
    setBusy(true);
    setMessage(null);
    try {
      const job = await invoke("get_crawl_job", { projectId });
      const state = text(job?.state);
      if (state !== "running" && state !== "paused") {
        // The options Site Crawl would start with, so its later crawls compare with this one.
        const options = await projectCrawlOptions(projectId, startUrl, refusedPrivate);
        await invoke("start_crawl_job", { projectId, startUrl, limit: 10000, options });
      }
      setCrawlState(state === "paused" ? "paused" : "running");
      setNote(job && (state === "running" || state === "paused") ? crawlNote(job.urlCount, state === "paused") : "Starting background crawl…");
      setBusy(false);
      showNotice(`Site crawl for ${setup.project.name} is running in the background.`, "info");
      void pollCrawl(projectId);
    } catch (reason) {
      setBusy(false);
      const refusal = failureText(reason, "Could not start the crawl");
      if (refusedAsPrivate(refusal)) setRefusedPrivate(true);
      setMessage({ text: wizardRefusal(refusal), level: "warning" });
    }
  };

  const controlCrawl = async (action: "pause" | "resume" | "stop") => {
    if (action === "stop" && !window.confirm("Cancel this crawl? Collected URLs will not complete the onboarding step.")) return;
    setBusy(true);
    try {
      const job = await invoke("control_crawl_job", { projectId, action });
      const state = text(job?.state);
      setCrawlState(state);
      if (action === "stop") {
        crawlPoll.current += 1;
        setSetup((s) => ({ ...s, crawl: false }));
        setNote(`Crawl canceled · ${crawlNote(job?.urlCount, false)}`);
        showNotice(`Site crawl for ${setup.project?.name ?? ""} was canceled.`, "warning");
      } else {
        setNote(crawlNote(job?.urlCount, state === "paused"));
        showNotice(action === "pause" ? "Site crawl paused." : "Site crawl resumed.", "info");
        if (action === "resume") void pollCrawl(projectId);
      }
    } catch (reason) {
      warn(reason, "Could not control the crawl");
    } finally {
      setBusy(false);
    }
  };

  const runSearch = async () => {
    if (!setup.project || serpQuery.trim() === "") return setMessage({ text: "Enter a representative keyword.", level: "warning" });
    setBusy(true);
    try {
      await apiRequest(`/serp/search?q=${encodeURIComponent(serpQuery.trim())}&country=us&language=en&device=desktop`);
      markSerpDone(projectId);
      setSetup((s) => ({ ...s, serp: true }));
    } catch (reason) {
      warn(reason, "SERP request failed");
    } finally {
      setBusy(false);
    }
  };

  // The wizard steps aside while Integrations is open behind it; otherwise the view would open
  // under the dialog, out of reach.
  const openIntegrations = () => {
    setAside(true);
    if (activeView !== INTEGRATIONS_VIEW) returnView.current = activeView;
    navigate(INTEGRATIONS_VIEW);
  };
  const resume = () => {
    setAside(false);
    void refresh();
  };

  const notSetUp = (what: string) => (
    <div className="onboarding-not-set-up">
      <p>Not set up on this installation</p>
      <p className="onboarding-caption">{what} needs a provider in Settings → Integrations. This step counts as done until one is set up.</p>
      <Button variant="secondary" onClick={openIntegrations}>
        Open Integrations
      </Button>
    </div>
  );

  const localSiteQuestion =
    localSite.origin !== null && !crawlActive && !setup.crawl ? (
      <div className="onboarding-local-site">
        <Checkbox label={LOCAL_SITE_QUESTION} checked={localSite.allowed} onChange={localSite.setAllowed} />
        <p className="onboarding-caption">
          A yes lets this project&apos;s crawls reach {localSite.origin} only; Site Crawl keeps the same answer, and every other
          address on your machine or network stays refused.
        </p>
      </div>
    ) : null;

  const crawlControls = crawlActive ? (
    <div className="onboarding-crawl-controls" role="group" aria-label="Crawl controls">
      {crawlState === "paused" ? (
        <Button variant="secondary" disabled={busy} onClick={() => void controlCrawl("resume")}>Resume crawl</Button>
      ) : (
        <Button variant="secondary" disabled={busy} onClick={() => void controlCrawl("pause")}>Pause crawl</Button>
      )}
      <Button variant="secondary" disabled={busy} onClick={() => void controlCrawl("stop")}>Cancel crawl</Button>
    </div>
  ) : null;

  const serviceCard = (service: Service) => {
    const connected = setup[service];
    const state = connected
      ? statusAvailable ? "Connected" : "Saved · verification pending"
      : statusAvailable ? "Waiting for Google account" : "Status unavailable";
    const key = service === "gsc" ? "gscProperty" : "ga4Property";
    return (
      <div className="onboarding-service" key={service}>
        <div className="onboarding-service-head">
          <strong>{SERVICE_NAMES[service]}</strong>
          <span className={connected ? "onboarding-pill connected" : "onboarding-pill"}>{state}</span>
        </div>
        {connected ? (
          <label className="onboarding-select">
            <span>{service === "gsc" ? "Search Console property" : "GA4 property"}</span>
            <Select
              ariaLabel={`${service} property`}
              value={setup[key]}
              options={options[service]}
              placeholder={options[service].length === 0 ? "Loading properties…" : "Select property"}
              onChange={(value) => setSetup((s) => ({ ...s, [key]: value }))}
            />
          </label>
        ) : (
          <p className="onboarding-caption">Connect Google once to enable this data source.</p>
        )}
      </div>
    );
  };

  const body = () => {
    if (step === 0) {
      return (
        <>
          <h2 id="onboarding-heading">Create your project</h2>
          <p>Add the website that Larkspan should analyze.</p>
          <TextField label="Project name" placeholder="Velmora" value={name} onChange={(e) => setName(e.target.value)} />
          <TextField
            label="Website domain"
            placeholder="example.com"
            inputMode="url"
            autoCapitalize="off"
            autoCorrect="off"
            spellCheck={false}
            value={domain}
            error={domainError || undefined}
            onChange={(e) => {
              setDomain(e.target.value.toLowerCase());
              setDomainError("");
            }}
            onBlur={() => {
              if (domain.trim() === "") return;
              const check = validateWebsiteUrl(domain);
              if (check.ok) setDomain(check.value);
              else setDomainError(check.error);
            }}
          />
        </>
      );
    }
    if (step === 1) {
      return (
        <>
          <h2 id="onboarding-heading">Connect Google data</h2>
          <p>Link one Google account, then choose the Search Console and Analytics properties used for this project.</p>
          {!googleSetUp ? (
            notSetUp("Google Search Console and Analytics")
          ) : (
            <>
              <p className="onboarding-note">ⓘ Required — one authorization covers Search Console and Analytics</p>
              <Button disabled={!statusAvailable} onClick={() => void connectGoogle()}>
                {setup.gsc || setup.ga4 ? "Reconnect Google account" : "Connect Google account"}
              </Button>
              <p className="onboarding-caption">After Google confirms access, Larkspan refreshes this step and loads properties automatically.</p>
              <div className="onboarding-services">{(["gsc", "ga4"] as Service[]).map(serviceCard)}</div>
              <div className="onboarding-box">
                <strong>Google data sources</strong>
                <p>
                  {!statusAvailable
                    ? "Saved selections are preserved. Waiting for the API to verify the connections."
                    : setup.gsc && setup.ga4
                      ? "Both connections are ready. Select their project properties above."
                      : "Connect Google account and select both properties to continue."}
                </p>
              </div>
            </>
          )}
        </>
      );
    }
    if (step === 2) {
      return (
        <>
          <h2 id="onboarding-heading">Run the first site crawl</h2>
          <p>The crawler collects technical and on-page evidence for {setup.project?.domain ?? ""}. You can configure SERP evidence while it runs.</p>
          {note ? <p className="onboarding-crawl-note">{note}</p> : null}
          {crawlControls}
          {localSiteQuestion}
          {!setup.crawl && !crawlActive ? (
            <Button busy={busy} disabled={busy} onClick={() => void startCrawl()}>
              {busy ? "Starting…" : crawlState === "stopped" ? "Restart crawl" : "Run crawl in background"}
            </Button>
          ) : null}
        </>
      );
    }
    return (
      <>
        <h2 id="onboarding-heading">Collect live SERP evidence</h2>
        <p>Enter one representative query for the project.</p>
        {crawlActive ? (
          <>
            {note ? <p className="onboarding-crawl-note">{note}</p> : null}
            {crawlControls}
          </>
        ) : null}
        {!searchSetUp ? (
          notSetUp("Live search results")
        ) : (
          <>
            <TextField label="Representative keyword" placeholder="technical seo audit" value={serpQuery} onChange={(e) => setSerpQuery(e.target.value)} />
            <Button busy={busy} disabled={busy} onClick={() => void runSearch()}>
              {busy ? "Analyzing SERP…" : "Analyze SERP"}
            </Button>
            {setup.serp ? <p className="onboarding-caption">Search evidence collected.</p> : null}
          </>
        )}
      </>
    );
  };

  const primary = () => {
    if (step === 0) {
      return <Button disabled={busy} onClick={() => void createProject()}>{setup.project ? "Continue" : "Create project"}</Button>;
    }
    if (step === 1) {
      if (!googleSetUp) return <Button onClick={() => setStep(2)}>Continue</Button>;
      return <Button disabled={busy || !googleDone} onClick={() => void saveProperties()}>Save & continue</Button>;
    }
    if (step === 2 && (setup.crawl || crawlActive)) return <Button onClick={() => setStep(3)}>Continue to SERP evidence</Button>;
    return null;
  };

  const doneCount = done.filter(Boolean).length;
  const stepStatus = (i: number) => {
    if (done[i] && !(i === 1 && !googleSetUp) && !(i === 3 && !searchSetUp)) return "Complete";
    if ((i === 1 && !googleSetUp) || (i === 3 && !searchSetUp)) return "Not set up on this installation";
    if (i === 2 && crawlState === "paused") return "Paused";
    if (i === 2 && crawlState === "running") return "Running in background";
    return STEPS[i]?.subtitle ?? "";
  };

  if (aside) {
    return (
      <div className="onboarding-resume" role="region" aria-label="Project setup">
        <span>
          Project setup is waiting: {doneCount} of 4 completed.
        </span>
        <Button onClick={resume}>Resume setup</Button>
      </div>
    );
  }

  return (
    <div className="onboarding-backdrop">
      <div className="onboarding-dialog" role="dialog" aria-modal="true" aria-labelledby="onboarding-heading">
        <aside className="onboarding-aside">
          <strong>Project setup</strong>
          <p>{doneCount} of 4 completed</p>
          <div className="onboarding-bar" aria-hidden="true">
            <span style={{ width: `${(doneCount / 4) * 100}%` }} />
          </div>
          {STEPS.map((s, i) => (
            <button
              type="button"
              key={s.title}
              className={i === step ? "onboarding-step current" : "onboarding-step"}
              disabled={i > 0 && !done[i - 1] && !(i === 3 && crawlActive)}
              onClick={() => setStep(i)}
            >
              <span className="onboarding-step-number">{done[i] ? "✓" : i + 1}</span>
              <span>
                <strong>{s.title}</strong>
                <small>{stepStatus(i)}</small>
              </span>
            </button>
          ))}
        </aside>
        <section className="onboarding-content">
          <p className="onboarding-kicker">STEP {step + 1} OF 4</p>
          {body()}
          {message && message.step === step ? (
            <div className={`integration-message ${message.level}`}>
              {message.text}
              {/* A provider's refusal is fixed in its settings. */}
              {message.level === "warning" && (step === 1 || step === 3) ? (
                <>
                  {" "}
                  <button type="button" className="text-button" onClick={openIntegrations}>
                    Open Settings → Integrations
                  </button>
                </>
              ) : null}
            </div>
          ) : null}
          <div className="onboarding-actions">
            <Button variant="secondary" disabled={step === 0 || busy} onClick={() => setStep((s) => Math.max(0, s - 1))}>
              Back
            </Button>
            {primary()}
            {checking ? <span className="onboarding-caption">Checking setup…</span> : null}
          </div>
        </section>
      </div>
    </div>
  );
}
