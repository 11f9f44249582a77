// Requirements: the twelve requirements of the newest stored crawl, the URLs failing each, and
// the site's robots.txt judged for search and AI crawlers; the results go to the project's issue
// groups as findings of the class "Requirements".
import { AlertTriangle, CheckCircle2, ChevronDown, ExternalLink, RefreshCw, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, messageOf, openUrl, type IndexerAccess, type RequirementSummary } from "../../core/commands";
import { syncAnalysisFindings } from "../../data/analysisFindings";
import { inspectIndexerAccessCached, loadSelectedProject } from "../../data/requestCache";
import { siteAccess } from "../../data/siteAccess";
import { showNotice } from "../../frame/notices";
import { cachedProjects, type Project } from "../../frame/projects";
import { PageHeader } from "../../kit";
import {
  EMPTY_SUMMARY,
  URL_PAGE,
  accessOf,
  blockedCrawlers,
  evaluateRequirements,
  requirementFindings,
  requirementTiles,
  severityLabel,
  sitemapSentence,
  summaryOf,
  syncSignature,
  type EvaluatedRequirement,
} from "./requirements";
import "./requirements.css";

const SYNC_DELAY_MS = 750;

// The signature last sent per project. It lives as long as the page, so reopening the view on the
// same results sends nothing, while a reload of the page sends once more.
const syncedSignatures = new Map<string, string>();

// For tests: a fresh page.
export function forgetSyncedSignatures(): void {
  syncedSignatures.clear();
}

function open(url: string): void {
  openUrl(url).catch((reason: unknown) => showNotice(messageOf(reason), "error"));
}

export function RequirementsView() {
  const [summary, setSummary] = useState<RequirementSummary>(EMPTY_SUMMARY);
  const [projectId, setProjectId] = useState("");
  const [access, setAccess] = useState<IndexerAccess | null>(null);
  const [accessFinished, setAccessFinished] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [shown, setShown] = useState<Record<string, number>>({});
  const [loading, setLoading] = useState(true);
  // A newer load (Recheck) makes the answers of an older one stale.
  const generation = useRef(0);

  const load = useCallback(async (force: boolean) => {
    const mine = ++generation.current;
    const current = () => generation.current === mine;
    setLoading(true);
    setAccessFinished(false);
    try {
      const [selected, projects] = await Promise.all([loadSelectedProject(), cachedProjects(force)]);
      if (!current()) return;
      const id = typeof selected === "string" ? selected : "";
      const find = (list: unknown) => (Array.isArray(list) ? (list as Project[]) : []).find((p) => String(p.id) === id);
      // The cached list can predate a project created in the last 30 seconds; without its record
      // there is no domain to check, so the list is asked for once more.
      let record = find(projects);
      if (!record && id !== "" && !force) {
        record = find(await cachedProjects(true));
        if (!current()) return;
      }
      setProjectId(id);
      if (record) {
        const domain = record.domain;
        siteAccess(id)
          .then((siteArgs) => inspectIndexerAccessCached(domain, force, siteArgs))
          .then(
            (answer) => {
              if (current()) setAccess(accessOf(answer));
            },
            (reason: unknown) => {
              if (!current()) return;
              setAccess(null);
              showNotice(`Indexer access check could not be refreshed: ${messageOf(reason)}`, "warning");
            },
          )
          .finally(() => {
            if (current()) setAccessFinished(true);
          });
      }
      const next = id ? summaryOf(await invoke("load_requirements_summary", { projectId: id })) : EMPTY_SUMMARY;
      if (!current()) return;
      setSummary(next);
    } catch (reason) {
      if (current()) showNotice(messageOf(reason), "error");
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
    return () => {
      // Answers arriving after the view closed change nothing.
      generation.current += 1;
    };
  }, [load]);

  useEffect(() => {
    if (!accessFinished || summary.urlCount === 0 || projectId === "") return undefined;
    const signature = syncSignature(summary, access);
    if (syncedSignatures.get(projectId) === signature) return undefined;
    const timer = setTimeout(() => {
      syncedSignatures.set(projectId, signature);
      syncAnalysisFindings(projectId, requirementFindings(summary, access)).catch((reason: unknown) => {
        if (syncedSignatures.get(projectId) === signature) syncedSignatures.delete(projectId);
        showNotice(`Requirements loaded locally, but findings could not be synchronized: ${messageOf(reason)}`, "warning");
      });
    }, SYNC_DELAY_MS);
    return () => clearTimeout(timer);
  }, [projectId, summary, access, accessFinished]);

  const tiles = requirementTiles(summary, access);
  const blocked = new Set(blockedCrawlers(access));

  let list;
  if (loading) list = <p className="requirements-state">Analyzing…</p>;
  else if (projectId === "") list = <p className="requirements-state">Select a project first.</p>;
  else if (summary.urlCount === 0) list = <p className="requirements-state">Run a crawl first.</p>;
  else {
    list = evaluateRequirements(summary).map((requirement) => (
      <RequirementEntry
        key={requirement.name}
        requirement={requirement}
        expanded={expanded === requirement.name}
        shown={shown[requirement.name] ?? URL_PAGE}
        onToggle={() => setExpanded((current) => (current === requirement.name ? null : requirement.name))}
        onMore={() =>
          setShown((current) => ({ ...current, [requirement.name]: (current[requirement.name] ?? URL_PAGE) + URL_PAGE }))
        }
      />
    ));
  }

  return (
    <div className="requirements-view">
      <PageHeader
        kicker="SEARCH ELIGIBILITY & QUALITY"
        title="Requirements Engine"
        description="Google, Bing and AI crawler access checks backed by crawl evidence."
        action={
          <button type="button" className="button-secondary requirements-recheck" onClick={() => void load(true)}>
            <RefreshCw size={16} aria-hidden="true" />
            Recheck
          </button>
        }
      />
      <div className="requirements-summary">
        <div className="requirements-tile">
          <ShieldCheck size={20} aria-hidden="true" />
          <strong>{tiles.passed}%</strong>
          <span>URL checks passed</span>
        </div>
        <div className="requirements-tile">
          <strong>{tiles.failed}</strong>
          <span>failed checks</span>
        </div>
        <div className="requirements-tile">
          <strong>{tiles.blocked}</strong>
          <span>blocked search/AI bots</span>
        </div>
      </div>
      {access && (
        <section className="panel indexer-access" aria-label="Indexer access">
          <h2>Indexer access</h2>
          <code>
            {access.robotsUrl} · HTTP {access.robotsStatus}
          </code>
          <ul className="indexer-chips">
            {Object.keys(access.botAccess).map((name) =>
              blocked.has(name) ? (
                <li key={name} className="blocked">
                  <AlertTriangle size={14} aria-hidden="true" />
                  {name}
                </li>
              ) : (
                <li key={name} className="allowed">
                  <CheckCircle2 size={14} aria-hidden="true" />
                  {name}
                </li>
              ),
            )}
          </ul>
          <p>{sitemapSentence(access)}</p>
        </section>
      )}
      <section className="panel requirements-list" aria-label="Requirements" aria-busy={loading}>
        {list}
      </section>
    </div>
  );
}

interface EntryProps {
  requirement: EvaluatedRequirement;
  expanded: boolean;
  shown: number;
  onToggle: () => void;
  onMore: () => void;
}

function RequirementEntry({ requirement, expanded, shown, onToggle, onMore }: EntryProps) {
  const count = requirement.affected.length;
  const failed = count > 0;
  const visible = Math.min(shown, count);
  return (
    <article className={`requirement ${failed ? "failed" : "passed"}`} aria-label={requirement.name}>
      <div className="requirement-row">
        <span className="requirement-icon">
          {failed ? <AlertTriangle size={18} aria-hidden="true" /> : <CheckCircle2 size={18} aria-hidden="true" />}
        </span>
        <div className="requirement-text">
          <h3>{requirement.name}</h3>
          <p>{requirement.explanation}</p>
          <small>{requirement.fix}</small>
        </div>
        <span className={`severity severity-${requirement.severity.toLowerCase()}`}>{severityLabel(requirement.severity)}</span>
        {failed ? (
          <button type="button" className="requirement-toggle" aria-expanded={expanded} onClick={onToggle}>
            {count} affected
            <ChevronDown size={14} aria-hidden="true" />
          </button>
        ) : (
          <span className="requirement-passed">Passed</span>
        )}
        <button type="button" className="requirement-guidance" onClick={() => open(requirement.guidance)}>
          Official guidance
          <ExternalLink size={14} aria-hidden="true" />
        </button>
      </div>
      {failed && expanded && (
        <div className="requirement-urls">
          <div className="requirement-urls-head">
            <strong>Affected URLs</strong>
            <span>
              Showing {visible} of {count}
            </span>
          </div>
          <ol>
            {requirement.affected.slice(0, visible).map((url, i) => (
              <li key={`${i}:${url}`}>
                <button type="button" title={url} onClick={() => open(url)}>
                  {url}
                </button>
              </li>
            ))}
          </ol>
          {visible < count && (
            <button type="button" className="button-secondary" onClick={onMore}>
              Show 50 more
            </button>
          )}
        </div>
      )}
    </article>
  );
}
