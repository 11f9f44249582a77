// Expired Domains: candidates from the configured public-list source and pasted marketplace
// exports, kept in local storage and ranked in the page against the target website and topic.
import { ExternalLink, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { loadSelectedProject } from "../../data/requestCache";
import { EXPIRED_KEYS as KEYS, hasKey, readText, writeText } from "../../data/storage";
import { fetchProjects } from "../../frame/projects";
import { INTEGRATIONS_VIEW } from "../../frame/views";
import { DataTable, PageHeader, Select, type TableColumn } from "../../kit";
import { ApiError, apiRequest } from "../../service/api";
import {
  CATEGORIES,
  EXTENSIONS,
  MAX_STORED,
  candidateOf,
  decisionClass,
  evidenceText,
  filterRanked,
  mergeCandidates,
  normalizeDomain,
  parseImport,
  rankCandidates,
  storedCandidates,
  syncIsStale,
  verifyUrl,
  type Candidate,
  type ScoredCandidate,
} from "./expiredDomains";
import "./expired-domains.css";

const IMPORT_PLACEHOLDER = [
  ["Domain", "BL", "DP", "ABY", "ACR", "Status", "Quality_Links", "Topic_Changes", "History_Clean", "Referring_Domains"].join("\t"),
  ["broadbandlab.net", "120", "45", "2011", "80", "available", "3", "0", "true", "ietf.org|mit.edu|example.org"].join("\t"),
].join("\n");

const SCORE_OPTIONS = [
  { value: "all", label: "All scores" },
  { value: "75", label: "Score 75+" },
  { value: "50", label: "Score 50+" },
  { value: "under-50", label: "Score below 50" },
];
const DP_OPTIONS = [
  { value: "0", label: "Any DP" },
  { value: "15", label: "DP 15+" },
  { value: "30", label: "DP 30+" },
  { value: "100", label: "DP 100+" },
  { value: "250", label: "DP 250+" },
];
const DECISIONS: { value: string; label: string }[] = [
  { value: "all", label: "All" },
  { value: "Buy candidate", label: "Buy" },
  { value: "Review", label: "Review" },
  { value: "Reject", label: "Reject" },
  { value: "Hard reject", label: "Hard reject" },
];

const stored = (key: string, fallback: string): string => (hasKey(key) ? readText(key) : fallback);

// A setting of the view kept in local storage: read once, written again on every change.
function useStoredSetting(key: string, fallback: string): [string, (value: string) => void] {
  const [value, setValue] = useState(() => stored(key, fallback));
  const set = useCallback(
    (next: string) => {
      setValue(next);
      writeText(key, next);
    },
    [key],
  );
  return [value, set];
}
const dash = (value: number | undefined): string => (value ? String(value) : "—");

interface SyncAnswer {
  candidates?: unknown;
  fetchedAt?: unknown;
  pagesScanned?: unknown;
  stopReason?: unknown;
}

export function ExpiredDomainsView({ navigate }: { navigate: (view: string) => void }) {
  const [target, setTarget] = useState(() => readText(KEYS.target));
  const [candidates, setCandidates] = useState<Candidate[]>(() => storedCandidates(readText(KEYS.candidates)));
  const [lastSync, setLastSync] = useState(() => readText(KEYS.lastSync));
  const [minDpSetting, setMinDpSetting] = useStoredSetting(KEYS.minDp, "15");
  const [maxPages, setMaxPages] = useStoredSetting(KEYS.maxPages, "100");
  const [category, setCategory] = useStoredSetting(KEYS.category, "internet");
  const [keywords, setKeywords] = useStoredSetting(KEYS.keywords, "");
  const [tld, setTld] = useStoredSetting(KEYS.tld, "all");
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState("");
  const [notSetUp, setNotSetUp] = useState(false);
  const [decisionFilter, setDecisionFilter] = useState("all");
  const [scoreFilter, setScoreFilter] = useState("all");
  const [dpFilter, setDpFilter] = useState("0");
  const [importOpen, setImportOpen] = useState(false);
  const [importText, setImportText] = useState("");
  const [status, setStatus] = useState("");
  const candidatesRef = useRef(candidates);
  candidatesRef.current = candidates;

  const store = (key: string, value: string) => writeText(key, value);
  const keep = (next: Candidate[]) => {
    setCandidates(next);
    candidatesRef.current = next;
    store(KEYS.candidates, JSON.stringify(next.slice(0, MAX_STORED)));
  };

  const sync = async () => {
    setSyncing(true);
    setError("");
    setStatus("");
    try {
      const query = `minDp=${encodeURIComponent(readText(KEYS.minDp) || minDpSetting)}&maxPages=${encodeURIComponent(readText(KEYS.maxPages) || maxPages)}&tld=${encodeURIComponent(readText(KEYS.tld) || tld)}`;
      const answer = await apiRequest<SyncAnswer>(`/integrations/expired-domains?${query}`, { silentStatuses: [404, 409] });
      setNotSetUp(false);
      const fetchedAt = typeof answer.fetchedAt === "string" ? answer.fetchedAt : new Date().toISOString();
      const received = (Array.isArray(answer.candidates) ? answer.candidates : [])
        .map((c) => candidateOf(c, "public-paginated", fetchedAt))
        .filter((c): c is Candidate => c !== null);
      keep(mergeCandidates(candidatesRef.current, received));
      setLastSync(fetchedAt);
      store(KEYS.lastSync, fetchedAt);
      setStatus(`${Number(answer.pagesScanned) || 0} pages scanned · ${received.length} domains · stopped: ${String(answer.stopReason ?? "")}`);
    } catch (reason) {
      // The service client has shown its notice; an unconfigured source is said here.
      if (reason instanceof ApiError && (reason.status === 404 || reason.status === 409)) setNotSetUp(true);
    } finally {
      setSyncing(false);
    }
  };

  useEffect(() => {
    let current = true;
    const open = async () => {
      const [selected, projects] = await Promise.all([loadSelectedProject(), fetchProjects()]);
      const project = (Array.isArray(projects) ? projects : []).find((p) => String(p.id) === selected);
      if (current && project && !hasKey(KEYS.target) && typeof project.domain === "string") setTarget(normalizeDomain(project.domain));
    };
    open().catch(() => undefined);
    if (syncIsStale(readText(KEYS.lastSync))) void sync();
    return () => {
      current = false;
    };
    // Opening the view only; sync reads its settings from storage.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const analyze = () => {
    const imported = parseImport(importText);
    if (imported.length === 0) {
      setError("No valid domains found. Paste CSV/TSV with Domain, BL, DP, ABY and optional ACR columns.");
      return;
    }
    keep(mergeCandidates(candidatesRef.current, imported));
    setImportText("");
    setImportOpen(false);
    setError("");
  };

  const ranked = useMemo(() => rankCandidates(candidates, { target, category, keywords }, tld), [candidates, target, category, keywords, tld]);
  const shown = useMemo(() => filterRanked(ranked, { decision: decisionFilter, score: scoreFilter, minDp: dpFilter }), [ranked, decisionFilter, scoreFilter, dpFilter]);
  const counts = (decision: string) => (decision === "all" ? ranked.length : ranked.filter((c) => c.decision === decision).length);
  const filtered = decisionFilter !== "all" || scoreFilter !== "all" || dpFilter !== "0";

  const columns: TableColumn<ScoredCandidate>[] = [
    { id: "domain", label: "Domain", width: "16%", sortValue: (c) => c.domain, render: (c) => c.domain },
    { id: "score", label: "Score", width: "7%", sortValue: (c) => c.score, render: (c) => <strong>{c.score}/100</strong> },
    { id: "dp", label: "DP", width: "6%", sortValue: (c) => c.dp, render: (c) => dash(c.dp) },
    { id: "bl", label: "BL", width: "6%", sortValue: (c) => c.bl, render: (c) => dash(c.bl) },
    { id: "aby", label: "ABY", width: "7%", sortValue: (c) => c.aby, render: (c) => dash(c.aby) },
    { id: "acr", label: "ACR", width: "6%", sortValue: (c) => c.acr || 0, render: (c) => dash(c.acr) },
    {
      id: "decision",
      label: "Decision",
      width: "11%",
      sortValue: (c) => c.decision,
      render: (c) => <span className={`expired-decision ${decisionClass(c.decision)}`}>{c.decision}</span>,
    },
    { id: "evidence", label: "Evidence & risk", width: "33%", render: (c) => evidenceText(c) },
    {
      id: "check",
      label: "Check",
      width: "8%",
      render: (c) => (
        <a href={verifyUrl(c.domain)} target="_blank" rel="noreferrer noopener">
          Verify <ExternalLink size={12} aria-hidden="true" />
        </a>
      ),
    },
  ];

  const figures: [string, number][] = [
    ["Buy candidates", counts("Buy candidate")],
    ["Manual review", counts("Review")],
    ["Rejected", counts("Reject") + counts("Hard reject")],
    ["Tracked domains", ranked.length],
  ];

  return (
    <div className="expired-view">
      <PageHeader
        kicker="DOMAIN OPPORTUNITY MONITOR"
        title="Expired Domains"
        description="Track expired domains and rank candidates by selected topic, backlink signals, age and spam risk."
        action={
          <div className="expired-actions">
            <button type="button" className="button-secondary" onClick={() => setImportOpen((open) => !open)}>
              Import export
            </button>
            <button type="button" className="button-primary" disabled={syncing} onClick={() => void sync()}>
              <RefreshCw size={15} aria-hidden="true" className={syncing ? "spin" : undefined} /> {syncing ? "Syncing…" : "Sync public list"}
            </button>
          </div>
        }
      />
      {error && (
        <p className="expired-error" role="alert">
          {error}
        </p>
      )}
      {notSetUp && (
        <p className="expired-not-set-up" role="status">
          The public expired-domain list is not set up. Choose its list source in{" "}
          <button type="button" className="link-button" onClick={() => navigate(INTEGRATIONS_VIEW)}>
            Settings → Integrations
          </button>
          .
        </p>
      )}
      <section className="panel expired-settings" aria-label="Settings">
        <div className="expired-settings-left">
          <label className="field">
            <span>Target website</span>
            <input
              className="input"
              aria-label="Target website"
              value={target}
              onChange={(e) => {
                const next = normalizeDomain(e.target.value);
                setTarget(next);
                store(KEYS.target, next);
              }}
            />
            <small>Candidate relevance is scored against this website.</small>
          </label>
          <label className="field">
            <span>Topic category</span>
            <Select
              ariaLabel="Topic category"
              value={category}
              options={CATEGORIES.map((c) => ({ value: c.id, label: c.label }))}
              onChange={setCategory}
            />
          </label>
          <label className="field">
            <span>Custom topic keywords</span>
            <input
              className="input"
              placeholder="university, broadband, FCC"
              value={keywords}
              onChange={(e) => setKeywords(e.target.value)}
            />
          </label>
          <label className="field">
            <span>Domain extensions</span>
            <Select
              ariaLabel="Domain extensions"
              value={tld}
              options={EXTENSIONS.map((e) => ({ value: e, label: e === "all" ? "All extensions" : `.${e}` }))}
              onChange={setTld}
            />
          </label>
          <label className="field">
            <span>Pagination stop DP</span>
            <input
              className="input"
              type="number"
              min={0}
              max={10000}
              value={minDpSetting}
              onChange={(e) => setMinDpSetting(e.target.value)}
            />
          </label>
          <label className="field">
            <span>Safety page limit</span>
            <input
              className="input"
              type="number"
              min={1}
              max={200}
              value={maxPages}
              onChange={(e) => setMaxPages(e.target.value)}
            />
          </label>
        </div>
        <div className="expired-settings-right">
          <h3>Decision thresholds</h3>
          <p>Buy ≥75 + DP 30 + strong relevance + clean history · Review ≥50 + DP 15 or authority links</p>
          <p>
            No topical match caps the score at 49. Imported referring domains from .edu, .gov, universities and trusted technical organizations
            count as authority links.
          </p>
          <h3>Crawl status</h3>
          <p>{syncing ? "Following Next Page links…" : status || "Not crawled in this session"}</p>
          <p>{lastSync ? `Last sync: ${new Date(lastSync).toLocaleString()}` : "Crawler starts automatically when data is stale."}</p>
        </div>
      </section>
      {importOpen && (
        <section className="panel expired-import" aria-label="Import export">
          <h3>Paste an expired-domain marketplace export</h3>
          <p>Optional enrichment: Quality_Links, Topic_Changes, History_Clean and Referring_Domains separated with |.</p>
          <textarea className="input textarea" rows={8} aria-label="Marketplace export" placeholder={IMPORT_PLACEHOLDER} value={importText} onChange={(e) => setImportText(e.target.value)} />
          <div className="expired-actions">
            <button type="button" className="button-secondary" onClick={() => setImportOpen(false)}>
              Cancel
            </button>
            <button type="button" className="button-primary" onClick={analyze}>
              Analyze domains
            </button>
          </div>
        </section>
      )}
      <div className="expired-figures">
        {figures.map(([label, value]) => (
          <div key={label} className="expired-figure">
            <strong>{value}</strong>
            <span>{label}</span>
          </div>
        ))}
      </div>
      <DataTable
        title="Ranked candidates"
        subtitle={`${shown.length} of ${ranked.length} candidates after table filters`}
        rows={shown}
        columns={columns}
        rowKey={(c) => c.domain}
        searchableText={(c) => [c.domain, c.decision, ...c.reasons, ...c.risks].join(" ")}
        searchPlaceholder="Search domains, decisions or evidence…"
        pageSizes={[10, 25, 50, 100]}
        initialSort={{ id: "score", direction: "desc" }}
        empty="No candidates match this view. Change the filters, sync the public list or import an account export."
        filterTrail={
          <div className="expired-filters">
            <div role="group" aria-label="Filter candidates by decision" className="expired-decision-filter">
              {DECISIONS.map((d) => (
                <button
                  type="button"
                  key={d.value}
                  aria-pressed={decisionFilter === d.value}
                  className={`button-secondary${decisionFilter === d.value ? " active" : ""}`}
                  onClick={() => setDecisionFilter(d.value)}
                >
                  {d.label} {counts(d.value)}
                </button>
              ))}
            </div>
            <span className="expired-more">More filters</span>
            <Select ariaLabel="Filter candidates by score" value={scoreFilter} options={SCORE_OPTIONS} onChange={setScoreFilter} />
            <Select ariaLabel="Minimum domain pop" value={dpFilter} options={DP_OPTIONS} onChange={setDpFilter} />
            {filtered && (
              <button
                type="button"
                className="button-ghost"
                onClick={() => {
                  setDecisionFilter("all");
                  setScoreFilter("all");
                  setDpFilter("0");
                }}
              >
                Clear filters
              </button>
            )}
          </div>
        }
      />
      <p className="expired-footer">
        A high score is a shortlist signal, not a purchase recommendation. Verify the best 10–20 backlinks, anchors, Wayback history, trademark
        exposure and current registration status before buying.
      </p>
    </div>
  );
}
