// Keyword Research: the service's scored Search Console opportunities (filtered, sorted and
// exported here), the live SERP research with its saved searches, and AI content opportunities
// drawn from both. Every figure is the service's or the provider's; none is made up here.
import { AlertTriangle, CheckCircle2, Filter, HelpCircle, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { invoke, messageOf } from "../../core/commands";
import { listCrawlViews, loadSelectedProject } from "../../data/requestCache";
import { siteAccess } from "../../data/siteAccess";
import { readJson, writeText } from "../../data/storage";
import { SERP_HISTORY_KEY } from "../../data/strategyKeys";
import { ExportMenu } from "../../export/ExportMenu";
import { exportFile } from "../../export/exportFile";
import { buildExportTable, type ExportFormat } from "../../export/exportTable";
import { showNotice } from "../../frame/notices";
import { Button, DataTable, Modal, PageHeader, Select, TextInput, ViewLink, type SortDirection, type TableColumn } from "../../kit";
import { handOverDraft } from "../../data/draftHandover";
import { ApiError, apiRequest } from "../../service/api";
import { SetupNeeded, providerSetupMessage } from "../setupNeeded";
import {
  answerOf,
  cacheKey,
  drilldownOf,
  effectiveBand,
  engagedOf,
  filterRows,
  isEmptyDrilldown,
  minimumOf,
  RANK_LABELS,
  sortRows,
  topOpportunities,
  type Band,
  type CannibalRow,
  type Drilldown,
  type OpportunityAnswer,
  type OpportunityRow,
} from "./opportunities";
import { ComparisonStrip, CompetitorGapPanel, HistoryPanel, OrganicResults, QuestionsPanel, SearchForm, type SearchContext } from "./SerpResearch";
import {
  addToHistory,
  analysePage,
  domainKey,
  domainPosition,
  historyId,
  historyOf,
  organicOf,
  questionsOf,
  type HistoryEntry,
  type PageAnalysis,
  type SerpAnswer,
} from "./serpResearch";
import "./seo-opportunities.css";

const DRILLDOWN_KEY = "research-drilldown-filters";
const CONTENT_OPPORTUNITIES_KEY = "research-content-opportunities";
const GOOGLE_NOT_SET_UP = "Search Console data is not set up: connect Google in Settings → Integrations.";
const SEARCH_NOT_SET_UP = "Live SERPs need a search-results provider: set one up in Settings → Integrations.";
const AI_NOT_SET_UP = "Content opportunities need an AI provider: set one up in Settings → Integrations.";

type Tab = "overview" | "serp" | "keywords" | "questions" | "content-gaps" | "cannibalization";

interface ContentOpportunity {
  action?: string;
  intent?: string;
  confidence?: string;
  source?: string;
  title?: string;
  primaryKeyword?: string;
  rationale?: string;
  relatedKeywords?: string[];
  proposedUrl?: string;
  targetUrl?: string;
  evidence?: string[];
}

function readDrilldown(): Drilldown {
  try {
    const text = window.sessionStorage.getItem(DRILLDOWN_KEY);
    return text ? drilldownOf(JSON.parse(text)) : {};
  } catch {
    return {};
  }
}

function writeDrilldown(d: Drilldown): void {
  try {
    if (isEmptyDrilldown(d)) window.sessionStorage.removeItem(DRILLDOWN_KEY);
    else window.sessionStorage.setItem(DRILLDOWN_KEY, JSON.stringify(d));
  } catch {
    // Session storage unavailable: the filter lives in memory only.
  }
}

function failureText(reason: unknown, fallback: string, notSetUp: string): string {
  if (reason instanceof ApiError && reason.status === 404) return notSetUp;
  if (reason instanceof Error && reason.message) return reason.message;
  return fallback;
}

const SEGMENTS = [
  { key: "top10", caption: "positions 4–10", drill: { position: { min: 4, max: 10, label: "Positions 4–10" } } },
  { key: "quickWins", caption: "positions 11–20", drill: { position: { min: 11, max: 20, label: "Positions 11–20" } } },
  { key: "build", caption: "positions 21–50", drill: { position: { min: 21, max: 50, label: "Positions 21–50" } } },
  { key: "lowCtr", caption: "CTR gaps", drill: { lowCtr: true } },
] as const satisfies readonly { key: keyof OpportunityAnswer["segments"]; caption: string; drill: Drilldown }[];

const sameDrill = (a: Drilldown, b: Drilldown): boolean => JSON.stringify(a) === JSON.stringify(b);

// Where a query's page is written or graded next: Content drafts it, Content Grade scores a draft
// against the query's top results. Both open with the query as their topic.
function WriteLinks({ query, navigate }: { query: string; navigate?: (view: string) => void }) {
  const hand = () => handOverDraft({ topic: query, draft: "" });
  return (
    <span className="research-write-links">
      <ViewLink view="Content" navigate={navigate} onOpen={hand} label={`Draft “${query}” in Content`}>
        Draft
      </ViewLink>
      <ViewLink view="Content Grade" navigate={navigate} onOpen={hand} label={`Grade “${query}” in Content Grade`}>
        Grade
      </ViewLink>
    </span>
  );
}

const positionColumns = (navigate?: (view: string) => void): TableColumn<OpportunityRow>[] => [
  { id: "query", label: "Query", width: "18%", sortValue: (r) => r.query, render: (r) => r.query },
  { id: "page", label: "Landing page", width: "24%", className: "url-cell", sortValue: (r) => r.page, render: (r) => r.page },
  { id: "intent", label: "Intent", sortValue: (r) => r.intent, render: (r) => r.intent },
  { id: "clicks", label: "Clicks", sortValue: (r) => r.clicks, render: (r) => r.clicks },
  { id: "impressions", label: "Impressions", sortValue: (r) => r.impressions, render: (r) => r.impressions },
  { id: "position", label: "Position", sortValue: (r) => r.position, render: (r) => r.position.toFixed(1) },
  { id: "ctrGap", label: "CTR gap", sortValue: (r) => r.ctrGap, render: (r) => `${r.ctrGap.toFixed(1)} pp` },
  { id: "sessions", label: "Sessions", sortValue: (r) => r.metric?.sessions ?? 0, render: (r) => r.metric?.sessions ?? "" },
  { id: "engaged", label: "Engaged", sortValue: engagedOf, render: engagedOf },
  { id: "conversions", label: "Conversions", sortValue: (r) => r.metric?.conversions ?? 0, render: (r) => r.metric?.conversions ?? "" },
  { id: "score", label: "Score", sortValue: (r) => r.score, render: (r) => <span className="research-badge">{r.score}</span> },
  { id: "action", label: "Recommended action", sortValue: (r) => r.action, render: (r) => r.action },
  ...(navigate ? [{ id: "write", label: "Content", render: (r: OpportunityRow) => <WriteLinks query={r.query} navigate={navigate} /> }] : []),
];

const cannibalSort: Record<string, (r: CannibalRow) => number | string> = {
  urls: (r) => r.pages.length,
  impressions: (r) => r.impressions,
  clicks: (r) => r.clicks,
  position: (r) => r.bestPosition,
  recommendation: (r) => r.recommendation,
};

const cannibalColumns: TableColumn<CannibalRow>[] = [
  { id: "query", label: "Keyword", width: "22%", className: "strong", sortValue: (r) => r.query, render: (r) => r.query },
  {
    id: "urls",
    label: "Competing URLs",
    sortValue: (r) => r.pages.length,
    render: (r) => (
      <details>
        <summary>{r.pages.length} URLs</summary>
        <ul>{r.pages.map((p) => <li key={p}><a href={p} target="_blank" rel="noreferrer">{p}</a></li>)}</ul>
      </details>
    ),
  },
  { id: "impressions", label: "Impressions", sortValue: (r) => r.impressions, render: (r) => r.impressions },
  { id: "clicks", label: "Clicks", sortValue: (r) => r.clicks, render: (r) => r.clicks },
  { id: "position", label: "Best position", sortValue: (r) => r.bestPosition, render: (r) => (Number.isFinite(r.bestPosition) ? r.bestPosition.toFixed(1) : "—") },
  { id: "recommendation", label: "Recommended review", width: "25%", sortValue: (r) => r.recommendation, render: (r) => r.recommendation },
];

const TYPE_TABS = [
  { value: "all", label: "All" },
  { value: "create", label: "New pages" },
  { value: "expand", label: "Expand existing" },
  { value: "add-section", label: "Add sections" },
  { value: "review-cannibalization", label: "Cannibalization" },
];

export function SeoOpportunitiesView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [loaded, setLoaded] = useState(false);
  const [property, setProperty] = useState("");
  const [answer, setAnswer] = useState<OpportunityAnswer>(() => answerOf({}));
  const [crawlEvidence, setCrawlEvidence] = useState(0);
  // The service's message for each provider the figures need that is not set up ("" when it
  // is, or cannot be told): such a figure is shown as "—", never as a measured 0.
  const [unset, setUnset] = useState({ google: "", search: "", ai: "" });
  const [tab, setTab] = useState<Tab>("overview");
  const rankingColumns = useMemo(() => positionColumns(navigate), [navigate]);
  const [intent, setIntent] = useState("all");
  const [bandSelect, setBandSelect] = useState<Band>("all");
  const [minImpressions, setMinImpressions] = useState("0");
  const [drilldown, setDrilldownState] = useState<Drilldown>(readDrilldown);
  const [positionsTable, setPositionsTable] = useState({ search: "", page: 1, size: 10, sort: "score", direction: "desc" as SortDirection });
  const [contentOpps, setContentOpps] = useState<ContentOpportunity[]>(() => {
    const v = readJson(CONTENT_OPPORTUNITIES_KEY);
    return Array.isArray(v) ? (v as ContentOpportunity[]) : [];
  });
  const [typeTab, setTypeTab] = useState("all");
  const [seedTopic, setSeedTopic] = useState("");
  const [language, setLanguage] = useState("English");
  const [generating, setGenerating] = useState(false);
  const [help, setHelp] = useState(false);
  // SERP research
  const [keyword, setKeyword] = useState("");
  const [target, setTarget] = useState("");
  const [context, setContext] = useState<SearchContext>({ country: "us", language: "en", device: "desktop" });
  const [serp, setSerp] = useState<SerpAnswer | null>(null);
  const [pages, setPages] = useState<PageAnalysis[]>([]);
  const [targetPage, setTargetPage] = useState<PageAnalysis | null>(null);
  const [history, setHistory] = useState<HistoryEntry[]>(() => historyOf(readJson(SERP_HISTORY_KEY)));
  const [shownId, setShownId] = useState("");
  const [comparing, setComparing] = useState<HistoryEntry | null>(null);
  const [pasted, setPasted] = useState("");

  const setDrilldown = (d: Drilldown) => {
    setDrilldownState(d);
    writeDrilldown(d);
    setPositionsTable((t) => ({ ...t, page: 1 }));
  };

  useEffect(() => {
    let current = true;
    const loadGoogle = async () => {
      setBusy(true);
      setError("");
      setLoaded(false);
      try {
        const settings = await apiRequest<{ gscProperty?: unknown; ga4Property?: unknown } | null>("/settings");
        const gsc = typeof settings?.gscProperty === "string" ? settings.gscProperty : "";
        const ga4 = typeof settings?.ga4Property === "string" ? settings.ga4Property : "";
        if (!gsc) {
          // Choosing a property is the step after setting Google up; until then say what is missing.
          const google = await providerSetupMessage("google");
          if (current) setError(google || "Select a Search Console property in Settings first.");
          return;
        }
        if (!current) return;
        setProperty(gsc);
        const cached = readJson(cacheKey(gsc, ga4));
        if (cached !== undefined) {
          setAnswer(answerOf(cached));
          setLoaded(true);
          setBusy(false);
        }
        const path = `/research/opportunities?property=${encodeURIComponent(gsc)}${ga4 ? `&ga4Property=${encodeURIComponent(ga4)}` : ""}`;
        const fresh = await apiRequest<unknown>(path, { silentStatuses: [404, 409] });
        if (!current) return;
        setAnswer(answerOf(fresh));
        writeText(cacheKey(gsc, ga4), JSON.stringify(fresh));
        setLoaded(true);
      } catch (reason) {
        if (current) setError(failureText(reason, "Could not load GSC keywords", GOOGLE_NOT_SET_UP));
      } finally {
        if (current) setBusy(false);
      }
    };
    void loadGoogle();
    void Promise.all([providerSetupMessage("google"), providerSetupMessage("search"), providerSetupMessage("ai")]).then(([google, search, ai]) => {
      if (current) setUnset({ google, search, ai });
    });
    loadSelectedProject()
      .then(async (id) => {
        if (!id) return;
        // The newest crawl's row count; its rows themselves are not needed here.
        const views = await listCrawlViews(id);
        const newest = Array.isArray(views) ? views[0] : undefined;
        if (current) setCrawlEvidence(typeof newest?.urlCount === "number" ? newest.urlCount : 0);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  const filtered = useMemo(() => {
    const kept = filterRows(answer.rows, { drilldown, band: bandSelect, intent, minImpressions, search: positionsTable.search });
    const column = rankingColumns.find((c) => c.id === positionsTable.sort);
    return column?.sortValue ? sortRows(kept, column.sortValue, positionsTable.direction) : kept;
  }, [answer.rows, drilldown, bandSelect, intent, minImpressions, positionsTable.search, positionsTable.sort, positionsTable.direction, rankingColumns]);
  const shownRows = filtered.slice((positionsTable.page - 1) * positionsTable.size, positionsTable.page * positionsTable.size);
  const band = effectiveBand(drilldown, bandSelect);
  const selectedDomain = domainKey(target) || domainKey(property);
  const position = domainPosition(serp, selectedDomain);
  const questions = questionsOf(serp);

  const runSearch = async () => {
    setBusy(true);
    setError("");
    try {
      const query = [`q=${encodeURIComponent(keyword)}`, `country=${context.country}`, `language=${context.language}`, `device=${context.device}`].join("&");
      let data: SerpAnswer;
      try {
        data = (await apiRequest<SerpAnswer>(`/serp/search?${query}`, { silentStatuses: [404, 409] })) ?? {};
      } catch (reason) {
        setError(failureText(reason, "SERP request failed", SEARCH_NOT_SET_UP));
        return;
      }
      setSerp(data);
      setShownId("");
      // Result pages are other sites: only the configured User-Agent goes with the fetch.
      const access = await siteAccess("");
      const analyse = async (url: string) => analysePage(url, (await invoke("inspect_url_html", { url, renderJavascript: false, ...access })).sourceHtml ?? "");
      const links = organicOf(data).slice(0, 20).map((r) => (typeof r.link === "string" ? r.link : ""));
      const settled = await Promise.allSettled(links.map(analyse));
      const analysed = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
      let targetAnalysis: PageAnalysis | null = null;
      if (target.trim() !== "") {
        try {
          targetAnalysis = await analyse(target);
        } catch (reason) {
          // The target is the user's own typing (often a bare domain); say that it is the target
          // that could not be read, not the search.
          setError(`The target could not be analysed: ${messageOf(reason)}`);
          return;
        }
      }
      setPages(analysed);
      setTargetPage(targetAnalysis);
      const entry: HistoryEntry = {
        id: historyId(new Date()),
        searchedAt: new Date().toISOString(),
        query: keyword.trim(),
        targetUrl: target,
        trackedDomain: selectedDomain,
        data,
        serpInsights: analysed,
        targetInsight: targetAnalysis,
      };
      const next = addToHistory(history, entry);
      setHistory(next);
      setShownId(entry.id);
      writeText(SERP_HISTORY_KEY, JSON.stringify(next));
    } finally {
      setBusy(false);
    }
  };

  const openEntry = (entry: HistoryEntry) => {
    setKeyword(entry.query);
    setTarget(entry.targetUrl);
    setSerp(entry.data);
    setPages(entry.serpInsights ?? []);
    setTargetPage(entry.targetInsight ?? null);
    setShownId(entry.id);
    setComparing(null);
  };

  const generate = async () => {
    const topic = seedTopic.trim() || keyword.trim();
    if (!topic) {
      setError("Enter a topic or run a SERP search first.");
      return;
    }
    setGenerating(true);
    try {
      const byImpressions = sortRows(answer.gscRows, (r) => r.impressions ?? 0, "desc").slice(0, 120);
      const existing = [...new Set(answer.gscRows.map((r) => String(r.keys?.[1] ?? "")).filter((p) => p !== ""))].slice(0, 120);
      const body = {
        topic,
        domain: domainKey(property) || domainKey(target),
        language,
        keywords: byImpressions.map((r) => ({ query: r.keys?.[0], page: r.keys?.[1], clicks: r.clicks, impressions: r.impressions, ctr: r.ctr, position: r.position })),
        existingPages: existing,
        questions: questions.map((q) => q.question).filter((q) => q !== ""),
        serpHeadings: pages.flatMap((p) => p.headings).slice(0, 100),
        crawlEvidenceCount: crawlEvidence,
        analyticsAvailable: answer.ga4Available,
      };
      const result = await apiRequest<{ opportunities?: unknown }>("/ai/content-opportunities", { method: "POST", body: JSON.stringify(body), silentStatuses: [404, 409] });
      const list = Array.isArray(result?.opportunities) ? (result.opportunities as ContentOpportunity[]) : [];
      setContentOpps(list);
      writeText(CONTENT_OPPORTUNITIES_KEY, JSON.stringify(list));
      setTypeTab("all");
    } catch (reason) {
      setError(failureText(reason, "Could not generate content opportunities", AI_NOT_SET_UP));
    } finally {
      setGenerating(false);
    }
  };

  const exportRows = async (format: ExportFormat) => {
    try {
      const projectId = await loadSelectedProject();
      const table = buildExportTable(
        "GSC keyword opportunities",
        ["Query", "Page", "Clicks", "Impressions", "CTR", "Position", "Intent"],
        filtered.map((r) => [r.query, r.page, r.clicks, r.impressions, r.ctr, r.position, r.intent]),
        format,
      );
      await exportFile(projectId, `gsc-keyword-opportunities.${table.extension}`, table.content);
    } catch (reason) {
      showNotice(messageOf(reason), "error");
    }
  };

  const fill = (text: string) => {
    setKeyword(text);
    window.scrollTo({ top: 0, behavior: "smooth" });
  };

  const minimum = minimumOf(minImpressions);
  const chips: { label: string; value: string; clear: () => void }[] = [];
  if (drilldown.position) chips.push({ label: "Position", value: drilldown.position.label ?? "", clear: () => { setDrilldown({ ...drilldown, position: undefined }); setBandSelect("all"); } });
  if (drilldown.query !== undefined) chips.push({ label: "Keyword", value: drilldown.query, clear: () => setDrilldown({ ...drilldown, query: undefined }) });
  if (drilldown.lowCtr) chips.push({ label: "Performance", value: "CTR gap", clear: () => setDrilldown({ ...drilldown, lowCtr: undefined }) });
  if (intent !== "all") chips.push({ label: "Intent", value: intent, clear: () => setIntent("all") });
  if (bandSelect !== "all") chips.push({ label: "Position", value: bandSelect, clear: () => setBandSelect("all") });
  if (minimum > 0) chips.push({ label: "Impressions", value: `≥${minimum}`, clear: () => setMinImpressions("0") });
  const clearAll = () => {
    setDrilldown({});
    setIntent("all");
    setBandSelect("all");
    setMinImpressions("0");
  };

  const emptyText = busy
    ? "Loading Google data…"
    : loaded && answer.gscRows.length === 0
      ? `No Search Console rows for ${property}.`
      : answer.rows.length > 0
        ? "No rows match the selected filters."
        : loaded
          ? "No queries currently rank in the selected position range."
          : "Load Search Console data.";

  const tops = topOpportunities(answer.rows);
  const shownOpps = contentOpps.filter((o) => typeTab === "all" || o.action === typeTab);
  const TABS: { id: Tab; label: string; count?: number }[] = [
    { id: "overview", label: "Overview" },
    { id: "serp", label: "SERP" },
    { id: "keywords", label: "Keywords", count: answer.trackedKeywordCount },
    { id: "questions", label: "Questions", count: questions.length },
    { id: "content-gaps", label: "Content gaps", count: contentOpps.length },
    { id: "cannibalization", label: "Cannibalization", count: answer.cannibalizationRows.length },
  ];

  return (
    <div className="seo-opportunities-view">
      <PageHeader
        kicker="SEARCH OPPORTUNITY RESEARCH"
        title="Keyword Research"
        description="Analyze rankings, discover keywords and find content opportunities."
        action={
          <div className="research-actions">
            <ViewLink view="Content" navigate={navigate} onOpen={() => handOverDraft({ topic: keyword.trim(), draft: "" })}>
              Write in Content
            </ViewLink>
            <ViewLink view="Content Grade" navigate={navigate} onOpen={() => handOverDraft({ topic: keyword.trim(), draft: "" })}>
              Grade a draft in Content Grade
            </ViewLink>
            <span className={`research-status ${loaded ? "connected" : "disconnected"}`}>
              <CheckCircle2 size={16} aria-hidden="true" /> {loaded ? "Google data connected" : "Google data not loaded"}
            </span>
            <ExportMenu onExport={(f) => void exportRows(f)} disabled={filtered.length === 0} />
          </div>
        }
      />
      <SearchForm keyword={keyword} target={target} context={context} busy={busy} onKeyword={setKeyword} onTarget={setTarget} onContext={setContext} onSubmit={() => void runSearch()} />
      <section className="research-summary" aria-label="Keyword research summary">
        <div className="panel"><strong>{unset.search ? "—" : organicOf(serp).length.toLocaleString()}</strong><small>SERP results</small></div>
        <div className="panel"><strong>{unset.google ? "—" : answer.trackedKeywordCount.toLocaleString()}</strong><small>Keywords</small></div>
        <div className="panel"><strong>{unset.search ? "—" : questions.length.toLocaleString()}</strong><small>Questions</small></div>
        <div className="panel"><strong>{unset.ai ? "—" : contentOpps.length.toLocaleString()}</strong><small>Opportunities</small></div>
      </section>
      {unset.search ? <SetupNeeded message={unset.search} onNav={navigate} /> : null}
      {unset.ai ? <SetupNeeded message={unset.ai} onNav={navigate} /> : null}
      {error ? (
        <p className="research-error" role="alert">
          <AlertTriangle size={16} aria-hidden="true" /> {error}
        </p>
      ) : null}
      <HistoryPanel
        history={history}
        shownId={shownId}
        comparingId={comparing?.id ?? ""}
        hasAnswer={serp !== null}
        onOpen={openEntry}
        onCompare={setComparing}
      />
      {comparing ? <ComparisonStrip keyword={keyword} answer={serp} entry={comparing} domain={selectedDomain} onClose={() => setComparing(null)} /> : null}
      <CompetitorGapPanel keyword={keyword} answer={serp} pages={pages} target={targetPage} domain={selectedDomain} position={position} />
      <section className="research-segments" aria-label="Ranking opportunity filters">
        {SEGMENTS.map((s) => {
          const active = sameDrill(drilldown, s.drill);
          return (
            <button key={s.key} type="button" className={`panel research-segment${active ? " active" : ""}`} aria-pressed={active} onClick={() => setDrilldown(s.drill)}>
              <strong>{unset.google ? "—" : answer.segments[s.key]}</strong>
              <small>{s.caption}</small>
            </button>
          );
        })}
      </section>
      {tab === "content-gaps" ? (
        <section className="panel research-content">
          <div className="page-eyebrow">GSC + SERP + AI</div>
          <div className="research-head">
            <h2>Content Opportunities</h2>
            <span className="research-pill">{contentOpps.length} recommendations</span>
          </div>
          <p className="research-muted">Find long-tail topics, missing sections and new-page opportunities without inventing demand data.</p>
          <div className="research-form-row">
            <TextInput aria-label="Seed topic" placeholder={keyword || "e.g. technical SEO audit"} value={seedTopic} onChange={(e) => setSeedTopic(e.target.value)} />
            <TextInput aria-label="Output language" placeholder="English" value={language} onChange={(e) => setLanguage(e.target.value)} />
            <Button variant="primary" disabled={generating} onClick={() => void generate()}>
              {generating ? "Analyzing evidence…" : "Generate opportunities"}
            </Button>
          </div>
          <small className="research-muted">
            Measured values come from GSC. SERP-informed suggestions use the currently loaded SERP. AI-only long-tails are marked as suggestions and have no implied search volume.
          </small>
          {contentOpps.length > 0 ? (
            <>
              <div className="research-tabs" role="tablist" aria-label="Content opportunity type">
                {TYPE_TABS.map((t) => (
                  <button key={t.value} type="button" role="tab" aria-selected={typeTab === t.value} onClick={() => setTypeTab(t.value)}>
                    {t.label} {t.value === "all" ? contentOpps.length : contentOpps.filter((o) => o.action === t.value).length}
                  </button>
                ))}
              </div>
              <div className="research-cards">
                {shownOpps.map((o, i) => (
                  <article key={`${o.title ?? ""}-${i}`} className="panel research-card">
                    <div className="research-badges">
                      <span>{(o.action ?? "").replace(/-/g, " ")}</span>
                      <span>{o.intent}</span>
                      <span className={(o.confidence ?? "").toLowerCase()}>{o.confidence} confidence</span>
                      <span>{o.source}</span>
                    </div>
                    <h3>{o.title}</h3>
                    <strong>{o.primaryKeyword}</strong>
                    <p>{o.rationale}</p>
                    <div className="research-chips">
                      {(o.relatedKeywords ?? []).map((k) => (
                        <button key={k} type="button" className="research-chip" onClick={() => fill(k)}>{k}</button>
                      ))}
                    </div>
                    <div className="research-target">
                      <small>{o.action === "create" ? "Proposed URL" : "Target URL"}</small>
                      <span>{o.action === "create" ? o.proposedUrl : o.targetUrl || "Review required"}</span>
                    </div>
                    <Button small onClick={() => fill(o.primaryKeyword ?? "")}>Load in SERP</Button>
                    <WriteLinks query={o.primaryKeyword ?? ""} navigate={navigate} />
                    <details>
                      <summary>Evidence and validation</summary>
                      <ul>{(o.evidence ?? []).map((e) => <li key={e}>{e}</li>)}</ul>
                    </details>
                  </article>
                ))}
              </div>
            </>
          ) : !generating ? (
            <div className="research-muted">
              <strong>No content recommendations generated yet</strong>
              <p>Enter a seed topic. For stronger evidence, load GSC and run a relevant SERP search first.</p>
            </div>
          ) : null}
        </section>
      ) : null}
      <section className="research-results">
        <h2>Research results</h2>
        <small className="research-muted">SERP, keywords, questions and content gaps from the same analysis</small>
        <div className="research-tabs" role="tablist" aria-label="Research result sections">
          {TABS.map((t) => (
            <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)}>
              {t.label}
              {t.count !== undefined ? ` ${t.count}` : ""}
            </button>
          ))}
        </div>
      </section>
      {tab === "overview" || tab === "keywords" ? (
        <>
          <h2 className="research-title">Keywords and rankings</h2>
          <DataTable
            title="Current positions"
            subtitle={`${property ? `Property: ${property} · ` : ""}28-day search window · GA4 landing-page value when connected`}
            rows={shownRows}
            columns={rankingColumns}
            rowKey={(r) => `${r.query} ${r.page}`}
            searchPlaceholder="Search query, URL, intent…"
            pageSizes={[10, 25, 50, 100]}
            initialSort={{ id: "score", direction: "desc" }}
            serverPagination={{
              page: positionsTable.page,
              pageSize: positionsTable.size,
              total: filtered.length,
              onChange: (page, size) => setPositionsTable((t) => ({ ...t, page, size })),
              onSortChange: (sort, direction) => setPositionsTable((t) => ({ ...t, sort, direction })),
              onQueryChange: (search) => setPositionsTable((t) => ({ ...t, search, page: 1 })),
            }}
            toolbarActions={
              <div className="research-toolbar">
                <Select
                  ariaLabel="Filter by intent"
                  value={intent}
                  onChange={(v) => { setIntent(v); setPositionsTable((t) => ({ ...t, page: 1 })); }}
                  options={[
                    { value: "all", label: "All intents" },
                    ...["Informational", "Commercial", "Transactional", "Navigational", "Tool"].map((v) => ({ value: v, label: v })),
                  ]}
                />
                <Select
                  ariaLabel="Filter by position"
                  value={band}
                  onChange={(v) => {
                    setBandSelect(v as Band);
                    if (drilldown.position) setDrilldown({ ...drilldown, position: undefined });
                    setPositionsTable((t) => ({ ...t, page: 1 }));
                  }}
                  options={[
                    { value: "all", label: "All positions" },
                    { value: "top-3", label: "Top 3" },
                    { value: "4-10", label: "Positions 4–10" },
                    { value: "11-20", label: "Positions 11–20" },
                    { value: "21-50", label: "Positions 21–50" },
                  ]}
                />
                <label className="research-min">
                  <span>Min. impressions</span>
                  <input className="input" type="number" min={0} value={minImpressions} onChange={(e) => { setMinImpressions(e.target.value); setPositionsTable((t) => ({ ...t, page: 1 })); }} />
                </label>
                <button type="button" className="research-help" aria-label="How to use GSC and GA4 ranking opportunities" onClick={() => setHelp(true)}>
                  <HelpCircle size={16} aria-hidden="true" />
                </button>
              </div>
            }
            filterTrail={
              chips.length > 0 ? (
                <div className="research-trail">
                  <span><Filter size={14} aria-hidden="true" /> Filters</span>
                  {chips.map((c) => (
                    <button key={`${c.label}-${c.value}`} type="button" className="research-chip" onClick={c.clear}>
                      {c.label} {c.value} <X size={12} aria-hidden="true" />
                    </button>
                  ))}
                  <button type="button" className="research-clear" onClick={clearAll}>Clear all</button>
                </div>
              ) : undefined
            }
            empty={
              <div className="research-empty">
                <strong>{emptyText}</strong>
                <span>Change or clear the filters to see more opportunities.</span>
              </div>
            }
          />
        </>
      ) : null}
      {tab === "cannibalization" ? (
        <>
          <p className="research-muted">
            Multiple ranking URLs are a review signal, not automatic proof of cannibalization. Verify whether they satisfy the same intent before merging, redirecting or changing canonicals.
          </p>
          <DataTable
            title="Potential keyword cannibalization"
            subtitle={`${answer.cannibalizationRows.length} queries with more than one observed landing page`}
            rows={answer.cannibalizationRows}
            columns={cannibalColumns.map((c) => ({ ...c, sortValue: cannibalSort[c.id] ?? ((r: CannibalRow) => r.query) }))}
            rowKey={(r) => r.query}
            searchableText={(r) => `${r.query} ${r.pages.join(" ")} ${r.recommendation}`}
            searchPlaceholder="Search keyword or URL…"
            pageSizes={[10, 25, 50, 100]}
            initialSort={{ id: "urls", direction: "desc" }}
            empty={
              <div className="research-empty">
                <strong>No multi-URL query conflicts loaded</strong>
                <span>Load Google data or broaden the reporting window.</span>
              </div>
            }
          />
        </>
      ) : null}
      {tab === "overview" ? (
        <section className="panel research-top">
          <div className="research-head">
            <h2>Top opportunities</h2>
            <span className="research-pill">{tops.length} highlighted</span>
          </div>
          <small className="research-muted">Recommended actions with the highest evidence-backed priority</small>
          {tops.length === 0 ? <p className="research-muted">Load Google data to identify the highest-priority opportunities.</p> : null}
          {tops.map((r, i) => (
            <div key={`${r.query}-${i}`} className="research-top-row">
              <span className="page-eyebrow">{RANK_LABELS[i]}</span>
              <strong>{r.action} for “{r.query}”</strong>
              <small>Position {r.position.toFixed(1)} · {r.impressions} impressions · score {r.score}/100</small>
              <span>{r.intent}</span>
              <Button small variant="primary" onClick={() => fill(r.query)}>Improve now</Button>
            </div>
          ))}
        </section>
      ) : null}
      {tab === "serp" ? <OrganicResults answer={serp} /> : null}
      {tab === "questions" ? <QuestionsPanel answer={serp} pasted={pasted} onPasted={setPasted} /> : null}
      {help ? <HelpDialog close={() => setHelp(false)} /> : null}
    </div>
  );
}

function HelpDialog({ close }: { close: () => void }) {
  const notes: [string, string][] = [
    ["Positions 4–10", "Pages already visible on page one. Improve titles, descriptions and intent coverage to increase CTR and defend rankings."],
    ["Positions 11–20", "Primary quick wins. Improve content completeness, internal links and evidence so the page can move onto page one."],
    ["Positions 21–50", "Pages needing larger changes. Verify intent match before investing in a substantial rewrite or new supporting content."],
    ["CTR gap", "The difference between observed CTR and the benchmark expected for the current position. A larger gap suggests a weak search snippet or mismatched promise."],
    ["GA4 metrics", "Sessions, engaged sessions and conversions show whether the landing page creates value after the click. Empty values mean GA4 is not connected or has no matching path."],
    ["Score", "A 0–100 prioritization based on impressions, ranking position, CTR opportunity and conversions. It orders work; it does not predict a guaranteed ranking increase."],
  ];
  return (
    <Modal kicker="REPORT HELP" title="GSC + GA4 ranking opportunities" close={close} closeLabel="Close help">
      <p>
        This report combines verified Google Search Console query data with landing-page engagement and conversion data from GA4. It helps identify pages that already have search demand but can gain more traffic or business value.
      </p>
      <dl>
        {notes.map(([term, text]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
      <h3>How to use it</h3>
      <ol>
        <li>Connect and select a Search Console property in Settings, then optionally connect GA4.</li>
        <li>Click <strong>Load Google data</strong> to refresh the 90-day evidence window.</li>
        <li>Start with high-score rows in positions 4–20 and open the listed landing page.</li>
        <li>Apply the recommended action, record the release date and compare GSC/GA4 results after enough data accumulates.</li>
      </ol>
      <p>
        <strong>Important:</strong> Search Console positions are averages across devices, locations and dates. Correlation after a change does not prove causation.
      </p>
    </Modal>
  );
}
