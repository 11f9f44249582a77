// Agent Readiness: audits the four agent-readable files of the project's live site, remembers the
// last audit per project, turns missing files into findings, and offers drafts of the four files
// built from the newest crawl's indexable pages.
import { AlertTriangle, Bot, CheckCircle2, Download } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { invoke, messageOf, type JsonRecord } from "../../core/commands";
import { syncAnalysisFindings } from "../../data/analysisFindings";
import { newestCrawlId, readCrawlPages } from "../../data/crawlPages";
import { cachedRequest, loadSelectedProject } from "../../data/requestCache";
import { siteAccess } from "../../data/siteAccess";
import { agentReadinessAuditKey as auditKey, readText, removeKey, writeText } from "../../data/storage";
import { exportFile } from "../../export/exportFile";
import { showNotice } from "../../frame/notices";
import { fetchProjects, type Project } from "../../frame/projects";
import { PageHeader } from "../../kit";
import {
  AUDIT_PATHS,
  auditFindings,
  auditRecord,
  buildDrafts,
  checkOf,
  coverage,
  eligibleRows,
  failedCheck,
  MAX_DRAFT_ROWS,
  resolveAgainst,
  storedChecks,
  type AgentProject,
  type Check,
  type Draft,
  type DraftKey,
} from "./agentReadiness";
import "./agent-readiness.css";

type Selection = { kind: "draft"; key: DraftKey } | { kind: "live"; path: string };

// A failed service request reads "ApiError: <message>"; a failed command is the core's message.
function errorText(reason: unknown): string {
  return typeof reason === "string" ? reason : String(reason);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// The service's record with every text member present, so a draft never reads "undefined".
function projectOf(record: Project): AgentProject {
  return {
    id: record.id,
    name: text(record.name),
    domain: text(record.domain),
    language: text(record.language),
    market: text(record.market),
  };
}

// The pages the drafts list: the newest crawl's first indexable HTML pages, read a page of rows at
// a time with the members the drafts use, until enough are found or the crawl ends (a large crawl
// read whole is one answer of over a hundred megabytes). Kept as long as the project's other
// entries of the newest crawl.
const DRAFT_MEMBERS = ["url", "title", "description", "contentType", "indexability"] as const;

async function readDraftPages(crawlId: number): Promise<JsonRecord[]> {
  const picked: JsonRecord[] = [];
  await readCrawlPages(
    crawlId,
    (rows) => picked.push(...eligibleRows(rows).slice(0, MAX_DRAFT_ROWS - picked.length)),
    () => picked.length < MAX_DRAFT_ROWS,
    DRAFT_MEMBERS,
  );
  return picked;
}

async function newestDraftPages(projectId: string): Promise<JsonRecord[]> {
  const crawlId = await newestCrawlId(projectId);
  if (!crawlId) return [];
  return cachedRequest(`local:latest-crawl:${projectId}:agent-pages:${crawlId}`, () => readDraftPages(crawlId));
}

export function AgentReadinessView() {
  const [project, setProject] = useState<AgentProject | null>(null);
  const [rows, setRows] = useState<JsonRecord[] | null>(null);
  const [checks, setChecks] = useState<Check[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [selection, setSelection] = useState<Selection>({ kind: "draft", key: "llms" });

  useEffect(() => {
    let current = true;
    const open = async () => {
      const [selected, projects] = await Promise.all([loadSelectedProject(), fetchProjects()]);
      if (!current) return;
      const record = (Array.isArray(projects) ? projects : []).find((p) => String(p.id) === selected);
      if (!record) {
        setProject(null);
        setChecks([]);
        return;
      }
      const found = projectOf(record);
      setProject(found);
      const key = auditKey(found.id);
      const stored = storedChecks(readText(key), found.id);
      if (stored.unreadable) removeKey(key);
      if (stored.checks) setChecks(stored.checks);
      const pages = await newestDraftPages(String(found.id));
      if (current) setRows(pages);
    };
    open().catch((reason: unknown) => {
      if (current) setError(errorText(reason));
    });
    return () => {
      current = false;
    };
  }, []);

  const drafts = useMemo<Draft[]>(() => (project ? buildDrafts(project, rows) : []), [project, rows]);

  const audit = async () => {
    if (!project || busy) return;
    setBusy(true);
    setError("");
    try {
      const next: Check[] = [];
      const access = await siteAccess(String(project.id));
      // One after another: four small requests to one site, in the order the panel lists them.
      for (const path of AUDIT_PATHS) {
        try {
          const inspection = await invoke("inspect_url_html", { url: resolveAgainst(project.domain, path), renderJavascript: false, ...access });
          next.push(checkOf(path, inspection));
        } catch {
          next.push(failedCheck(path));
        }
      }
      setChecks(next);
      writeText(auditKey(project.id), auditRecord(project.id, next, new Date()));
      // Without a stored crawl the core cannot keep the findings; the checks stay on screen.
      await syncAnalysisFindings(String(project.id), auditFindings(next, project.domain)).catch((reason: unknown) =>
        setError(messageOf(reason)),
      );
    } finally {
      setBusy(false);
    }
  };

  const download = (draft: Draft) => {
    if (!project) return;
    exportFile(project.id, draft.fileName, draft.content, { exactName: true }).catch((reason: unknown) =>
      showNotice(messageOf(reason), "error"),
    );
  };

  const present = checks.filter((check) => check.present).length;
  const total = checks.length > 0 ? checks.length : AUDIT_PATHS.length;

  let previewTitle = "";
  let previewText = "Select and crawl a project first.";
  if (selection.kind === "live") {
    const check = checks.find((c) => c.path === selection.path);
    previewTitle = `${selection.path} · live`;
    previewText = check?.content ? check.content : "The audited file is empty.";
  } else {
    const draft = drafts.find((d) => d.key === selection.key);
    if (draft) {
      previewTitle = draft.label;
      previewText = draft.content;
    }
  }

  return (
    <div className="agent-readiness-view">
      <PageHeader
        kicker="AGENT DISCOVERY & PARSEABILITY"
        title="Agent-readable Readiness"
        description="Audits and generates optional files for non-Google AI agents. Google does not require these files for AI Overviews."
        action={
          <button type="button" className="button-primary" disabled={!project || busy} onClick={() => void audit()}>
            {busy ? "Working…" : "Audit live files"}
          </button>
        }
      />
      {error && (
        <p className="agent-error" role="alert">
          {error}
        </p>
      )}
      <div className="agent-panels">
        <section className="panel agent-files" aria-label="Production files">
          <h2>Production files</h2>
          <small>Current live files on the selected website</small>
          <div className="agent-score">
            <strong>{coverage(checks)}%</strong>
            <span>Optional file coverage</span>
            <span>
              {present}/{total} resources detected
            </span>
          </div>
          {checks.length > 0 ? (
            <div className="agent-checks">
              {checks.map((check) => {
                const active = selection.kind === "live" && selection.path === check.path;
                return (
                  <button
                    type="button"
                    key={check.path}
                    className={`agent-check ${check.present ? "passed" : "failed"}${active ? " active" : ""}`}
                    aria-pressed={active}
                    onClick={() => setSelection({ kind: "live", path: check.path })}
                  >
                    {check.present ? <CheckCircle2 size={16} aria-hidden="true" /> : <AlertTriangle size={16} aria-hidden="true" />}
                    <span className="agent-check-path">{check.path}</span>
                    <small>{check.status === 0 ? "HTTP error" : `HTTP ${check.status}`}</small>
                  </button>
                );
              })}
            </div>
          ) : (
            <p className="agent-empty">Run the live audit. Absence is an opportunity, not a Google Search failure.</p>
          )}
        </section>
        <section className="panel agent-drafts" aria-label="Download reviewed drafts">
          <div className="agent-drafts-head">
            <div>
              <div className="page-eyebrow">GENERATED FROM VERIFIED CRAWL URLS</div>
              <h2>Download reviewed drafts</h2>
            </div>
            <Bot size={28} aria-hidden="true" />
          </div>
          <p className="agent-hint">
            Review these drafts before placing them at the site root. pricing.md intentionally contains placeholders to prevent
            fabricated commercial data.
          </p>
          {project && (
            <div className="agent-tabs">
              {drafts.map((draft) => {
                const active = selection.kind === "draft" && selection.key === draft.key;
                return (
                  <div key={draft.key} className={`agent-tab${active ? " active" : ""}`}>
                    <button type="button" aria-pressed={active} onClick={() => setSelection({ kind: "draft", key: draft.key })}>
                      {draft.label}
                    </button>
                    <button type="button" aria-label={`Download ${draft.label}`} title={`Download ${draft.label}`} onClick={() => download(draft)}>
                      <Download size={14} aria-hidden="true" />
                    </button>
                  </div>
                );
              })}
            </div>
          )}
          <h3>{previewTitle ? `Preview · ${previewTitle}` : "Preview"}</h3>
          <pre className="agent-preview" aria-label="Preview">
            {previewText}
          </pre>
        </section>
      </div>
    </div>
  );
}
