// The complete analysis of a project: crawl evidence, rules, crawler access, performance, search
// evidence, content opportunities, agent-readable files and visibility prompts, ending in one
// report on the web service. One run at a time for the whole window; its state is shared, so the
// Overview shows a run that a schedule started, and a finished run stays visible.
//
// Outside data comes only from providers the user sets up. A stage whose provider is not set up
// (the service answers 404 or 409 for it) is skipped and says so in its stage text, so a run on
// an installation without providers still completes from the crawl alone.
import { autopilotFindings, findingsBlock, type AutopilotFinding } from "./autopilotFindings";
import { invoke, messageOf, type CrawlJob, type CrawlRow, type JsonRecord } from "../core/commands";
import { syncAnalysisFindings, type RequirementFindingInput } from "../data/analysisFindings";
import { CRAWL_PAGE_ROWS, newestCrawlId, readCrawlPages } from "../data/crawlPages";
import { EVALUATION_CHUNK, evaluateSeoRules } from "../data/seoRules";
import { siteAccess } from "../data/siteAccess";
import { ApiError, apiRequest } from "../service/api";
import { AUDIT_PATHS, checkOf, resolveAgainst } from "./agentFiles";
import {
  assessAlgorithmImpact,
  findCannibalization,
  generateContentOpportunities,
  type AnalysisProject,
  type ContentOpportunity,
  type Observation,
} from "./searchEvidence";

export interface AnalysisRunState {
  projectId: string;
  running: boolean;
  progress: number;
  stage: string;
  error?: string;
  summary?: { rows: CrawlRow[] };
  // The id the service gave the run's report.
  reportId?: number | string;
}

type Listener = (state: AnalysisRunState) => void;

let state: AnalysisRunState = { projectId: "", running: false, progress: 0, stage: "" };
const listeners = new Set<Listener>();

function publish(patch: Partial<AnalysisRunState>, replace = false): void {
  state = replace ? ({ ...patch } as AnalysisRunState) : { ...state, ...patch };
  for (const listener of [...listeners]) listener(state);
}

export function analysisRunState(): AnalysisRunState {
  return state;
}

export function subscribeAnalysisRun(listener: Listener): () => void {
  listeners.add(listener);
  listener(state);
  return () => {
    listeners.delete(listener);
  };
}

// For tests: a window that has never run an analysis.
export function resetAnalysisRun(): void {
  state = { projectId: "", running: false, progress: 0, stage: "" };
  listeners.clear();
}

export const POLL_INTERVAL_MS = 1000;
export const MAX_POLLS = 720;
const LIVE_STATES = new Set(["running", "paused", "interrupted"]);
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const text = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : Number(value) || 0);
const isRecord = (value: unknown): value is JsonRecord => value !== null && typeof value === "object" && !Array.isArray(value);

export function siteUrl(domain: string): string {
  return /^https?:\/\//i.test(domain) ? domain : `https://${domain}`;
}

// The members of a crawl row the analysis reads (the rules' facts, the cannibalization review's
// titles, the content clusters' page facts). A stored crawl is read a page at a time with these
// alone: its every whole row in one answer is seconds of the page's thread on a large crawl.
export const ANALYSIS_ROW_MEMBERS: readonly string[] = [
  "url",
  "status",
  "contentType",
  "title",
  "description",
  "h1",
  "canonical",
  "wordCount",
  "depth",
  "inlinks",
  "indexability",
  "structuredDataCount",
];

// A crawl of more than one page is long to read and evaluate: its stages say how far they are.
const CHECKING_STAGE = "Checking current and saved crawl evidence…";
const RULES_STAGE = "Evaluating crawler evidence against executable SEO rules…";
const count = (n: number) => n.toLocaleString();

async function storedCrawlRows(crawlId: number, onRead?: (read: number, total: number) => void): Promise<CrawlRow[]> {
  const rows: CrawlRow[] = [];
  if (crawlId > 0) {
    await readCrawlPages(
      crawlId,
      (page, total) => {
        for (const row of page) rows.push(row);
        onRead?.(rows.length, total);
      },
      undefined,
      ANALYSIS_ROW_MEMBERS,
    );
  }
  return rows;
}

// The crawl evidence: the live snapshot of a current crawl, else the latest stored crawl, else a
// background crawl waited for. Percentages are on the step's own 0–100 scale.
export async function collectCrawlEvidence(
  projectId: string,
  domain: string,
  onProgress: (stage: string, percentage: number) => void,
): Promise<{ rows: CrawlRow[] }> {
  onProgress(CHECKING_STAGE, 5);
  let rows: CrawlRow[] = [];
  const job = await invoke("get_crawl_job", { projectId });
  const jobState = text(job?.state);
  if (job && LIVE_STATES.has(jobState) && num(job.urlCount) > 0) {
    const live = await invoke("get_live_crawl_rows", { projectId });
    if (Array.isArray(live) && live.length > 0) {
      rows = live;
      onProgress(`Using current ${jobState} crawl snapshot · ${rows.length} URLs`, 78);
    }
  }
  if (rows.length === 0) {
    const latest = await storedCrawlRows(await newestCrawlId(projectId, true), (read, total) => {
      if (total > CRAWL_PAGE_ROWS && read < total) {
        onProgress(`${CHECKING_STAGE} ${count(read)} of ${count(total)} URLs read`, 5 + Math.floor((73 * read) / total));
      }
    });
    if (latest.length > 0) {
      rows = latest;
      onProgress(`Using existing crawl · ${rows.length} URLs`, 78);
    }
  }
  if (rows.length === 0) {
    onProgress("No saved crawl found · starting background crawl…", 5);
    // The run's own crawl reaches the project's allowed local site with the account's
    // User-Agent, as Site Crawl's would; otherwise it keeps the engine's defaults.
    const access = await siteAccess(projectId);
    const options = Object.keys(access).length > 0 ? { ...access } : null;
    await invoke("start_crawl_job", { projectId, startUrl: siteUrl(domain), limit: 10000, options });
    let last: CrawlJob | null = null;
    for (let poll = 0; poll < MAX_POLLS; poll += 1) {
      await wait(POLL_INTERVAL_MS);
      const current = await invoke("get_crawl_job", { projectId });
      if (!current) continue;
      last = current;
      const count = num(current.urlCount);
      onProgress(`Crawling website · ${count} URLs collected`, Math.min(78, 10 + Math.round(count / 15)));
      if (current.state === "failed") throw new Error(text(current.error) || "Background crawl failed");
      if (current.state === "completed" || current.state === "stopped") break;
    }
    const crawlId = last?.crawlId;
    if (crawlId === undefined || crawlId === null || crawlId === "") {
      throw new Error("The crawl did not produce saved evidence.");
    }
    rows = await storedCrawlRows(num(crawlId));
  }
  onProgress("Analyzing technical, content and linking evidence…", 84);
  onProgress("Audit complete", 100);
  return { rows };
}

// The service has no such provider, or the user has not set it up: the stage is skipped.
function notSetUp(reason: unknown): boolean {
  return reason instanceof ApiError && (reason.status === 404 || reason.status === 409);
}

const QUIET = { silentStatuses: [404, 409] };

async function crawlerAccessFinding(projectId: string, domain: string): Promise<void> {
  const access = await invoke("inspect_indexer_access", { startUrl: domain, ...(await siteAccess(projectId)) });
  const botAccess = isRecord(access?.botAccess) ? access.botAccess : {};
  const blocked = Object.entries(botAccess)
    .filter(([, allowed]) => allowed === false)
    .map(([name]) => name);
  await syncAnalysisFindings(projectId, [
    {
      source: "Requirements",
      name: "Search and AI crawler access",
      severity: "Critical",
      fix: `Allow required crawlers in robots.txt: ${blocked.join(", ")}.`,
      urls: blocked.length > 0 ? [text(access.robotsUrl)] : [],
    },
  ]);
}

function auditValue(report: JsonRecord, audit: string): number {
  const audits = isRecord(report.audits) ? report.audits : {};
  const entry = audits[audit];
  return isRecord(entry) ? num(entry.numericValue) : 0;
}

async function performanceFindings(projectId: string, domain: string): Promise<void> {
  const answer = await invoke("run_local_lighthouse", { projectId, url: domain, force: false, ...(await siteAccess(projectId)) });
  const report = isRecord(answer?.lighthouseResult) ? answer.lighthouseResult : {};
  const categories = isRecord(report.categories) ? report.categories : {};
  const performance = isRecord(categories.performance) ? categories.performance : {};
  const score = Math.round(num(performance.score) * 100);
  const lcp = auditValue(report, "largest-contentful-paint");
  const cls = auditValue(report, "cumulative-layout-shift");
  const finding = (name: string, severity: string, holds: boolean, fix: string): RequirementFindingInput => ({
    source: "Performance",
    name,
    severity,
    fix,
    urls: holds ? [domain] : [],
  });
  await syncAnalysisFindings(projectId, [
    finding("Low Lighthouse performance score", "High", score < 90, "Implement the highest-impact Lighthouse opportunities and rerun local Lighthouse."),
    finding(
      "Slow Largest Contentful Paint",
      "High",
      lcp > 2500,
      "Optimize the LCP resource, server response, critical CSS and image delivery until LCP is at most 2.5 seconds.",
    ),
    finding("Layout instability", "Medium", cls > 0.1, "Reserve dimensions for media and dynamic UI so CLS remains at or below 0.1."),
  ]);
}

async function agentFileFindings(projectId: string, domain: string): Promise<void> {
  const findings: RequirementFindingInput[] = [];
  const access = await siteAccess(projectId);
  for (const path of AUDIT_PATHS) {
    const url = resolveAgainst(domain, path);
    let present = false;
    try {
      present = checkOf(path, await invoke("inspect_url_html", { url, renderJavascript: false, ...access })).present;
    } catch {
      // A file that cannot be fetched is as missing as one that answers 404.
    }
    findings.push({
      source: "Agent Readiness",
      name: `Missing agent-readable resource: ${path}`,
      severity: "Opportunity",
      fix: `Generate, review and publish ${path} at the expected site-root path, then rerun the live-file audit.`,
      urls: present ? [] : [url],
    });
  }
  await syncAnalysisFindings(projectId, findings);
}

// Whether visibility prompts exist on this service; failed runs are ignored.
async function runVisibilityPrompts(projectId: string): Promise<boolean> {
  let prompts: unknown;
  try {
    prompts = await apiRequest<unknown>("/visibility/prompts", QUIET);
  } catch (reason) {
    if (notSetUp(reason)) return false;
    return true;
  }
  const due = (Array.isArray(prompts) ? prompts : [])
    .filter(isRecord)
    .filter((p) => text(p.projectId) === projectId && p.enabled !== false);
  await Promise.allSettled(
    due.map((p) => apiRequest(`/visibility/prompts/${encodeURIComponent(text(p.id))}/run`, { method: "POST" })),
  );
  return true;
}

export function escapeHtml(value: unknown): string {
  return text(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

export interface ReportInput {
  projectName: string;
  generatedAt: string;
  autopilot: boolean;
  aiMode: boolean;
  rows: number;
  issueGroups: JsonRecord[];
  recommendations: JsonRecord[];
  opportunities: number;
  observations: number;
  cannibalization: number;
  affectedCount: number;
  updateName: string;
  // An Autopilot audit's findings, carried in the document for the Autopilot's "Past reports".
  findings?: readonly AutopilotFinding[];
}

export function buildReportHtml(r: ReportInput): string {
  const e = escapeHtml;
  const coverage =
    `${r.rows} crawled URLs · ${r.issueGroups.length} issue groups · ${r.recommendations.length} recommendations · ` +
    `${r.opportunities} AI content and growth opportunities · ${r.observations} GSC observations · ` +
    `${r.cannibalization} cannibalization review groups · ${r.affectedCount} URLs with supported negative movement` +
    (r.updateName ? ` during ${r.updateName}` : "");
  const groups = r.issueGroups
    .map(
      (g) =>
        `<section><h2>${e(g.issueClass)}: ${e(g.title)}</h2><p>${e(g.detail)}</p><p><b>${e(g.count)} affected URLs</b></p></section>`,
    )
    .join("\n");
  const actions = r.recommendations
    .map(
      (rec) =>
        `<article><h3>${e(rec.title)}</h3><p>${e(rec.action)}</p><small>${e(rec.affectedCount)} affected · priority ${e(rec.priority)}</small></article>`,
    )
    .join("\n");
  return [
    "<!doctype html>",
    '<html><head><meta charset="utf-8"><title>Complete SEO Analysis</title>',
    "<style>body{font:14px system-ui;max-width:1100px;margin:40px auto;padding:0 24px;color:#17221d}" +
      "section{border:1px solid #dce8e1;border-radius:10px;padding:18px;margin:14px 0}h2{margin-top:0}" +
      "code{display:block;overflow-wrap:anywhere}</style></head><body>",
    `<h1>Complete SEO Analysis — ${e(r.projectName)}</h1>`,
    `<p>Generated ${e(r.generatedAt)}${r.autopilot ? " by AI Autopilot" : ""}. Mode: ${
      r.aiMode ? "AI-assisted analysis" : "standard analysis"
    }. Sources: crawl, Requirements, PageSpeed, Search Console, GA4, SERP, Algorithm Monitor and AI Visibility when connected${
      r.aiMode ? ", plus AI growth analysis" : ""
    }.</p>`,
    `<section><h2>Coverage</h2><p>${e(coverage)}</p></section>`,
    groups,
    `<section><h2>Recommended actions</h2>${actions}</section>`,
    ...(r.findings ? [findingsBlock(r.findings)] : []),
    "</body></html>",
  ].join("\n");
}

const skipped = (stage: string, what: string): string => `${stage} Skipped: ${what} not set up.`;

// The URLs a finding lists: enough to act on and to open, bounded so that an audit of a large
// crawl stays a document of a few megabytes at most.
const FINDING_URLS = 200;

async function withFindingUrls(projectId: string, crawlId: number, groups: JsonRecord[]): Promise<JsonRecord[]> {
  const out: JsonRecord[] = [];
  for (const group of groups) {
    if (crawlId <= 0 || group.status === "ignored" || typeof group.id !== "string") {
      out.push(group);
      continue;
    }
    const urls: unknown = await invoke("load_issue_group_urls", { projectId, crawlId, issueId: group.id }).catch(() => []);
    out.push({ ...group, urls: Array.isArray(urls) ? urls.slice(0, FINDING_URLS) : [] });
  }
  return out;
}

export async function runCompleteAnalysis(project: AnalysisProject, autopilot = false): Promise<AnalysisRunState> {
  if (state.running) return state;
  const projectId = String(project.id);
  const domain = text(project.domain);
  publish({ projectId, running: true, progress: 1, stage: "Preparing complete project analysis…" }, true);
  const stage = (progress: number, text: string) => publish({ progress, stage: text });
  try {
    const evidence = await collectCrawlEvidence(projectId, domain, (text, p) => stage(Math.min(55, Math.round(p * 0.55)), text));
    const rows = evidence.rows;

    stage(58, RULES_STAGE);
    publish({ summary: { rows } });
    const ruleFindings = (
      await evaluateSeoRules(projectId, rows, (evaluated, total) => {
        if (total > EVALUATION_CHUNK && evaluated < total) stage(58, `${RULES_STAGE} ${count(evaluated)} of ${count(total)} pages`);
      })
    ).findings;

    stage(60, "Checking Requirements and crawler access…");
    await crawlerAccessFinding(projectId, domain);

    stage(68, "Running local Lighthouse performance analysis…");
    try {
      await performanceFindings(projectId, domain);
    } catch {
      // No runner, or its findings could not be stored: the run goes on without them.
    }

    const searchStage = "Loading search-position and traffic evidence…";
    stage(77, searchStage);
    const settingsAnswer = await apiRequest<unknown>("/settings");
    const settings = isRecord(settingsAnswer) ? settingsAnswer : {};
    const gscProperty = text(settings.gscProperty);
    let observations: Observation[] = [];
    if (!gscProperty) {
      stage(77, skipped(searchStage, "Google Search Console"));
    } else {
      try {
        const answer = await apiRequest<unknown>(`/keywords/gsc?property=${encodeURIComponent(gscProperty)}`, QUIET);
        observations = isRecord(answer) && Array.isArray(answer.rows) ? answer.rows.filter(isRecord) : [];
      } catch (reason) {
        if (notSetUp(reason)) stage(77, skipped(searchStage, "Google Search Console"));
      }
    }
    const cannibalization = findCannibalization(observations, rows);
    await syncAnalysisFindings(
      projectId,
      cannibalization.length > 0
        ? cannibalization
        : [
            {
              source: "Cannibalization",
              name: "No current cannibalization candidates",
              severity: "Opportunity",
              confidence: "Medium",
              effort: "Low",
              fixability: "Assisted",
              fix: "No query currently has more than one observed landing page in the loaded GSC window.",
              urls: [],
            },
          ],
    );

    let impact = { affectedCount: 0, updateName: "" };
    if (gscProperty) {
      const updateStage = "Comparing URL performance around the latest Google update…";
      stage(80, updateStage);
      try {
        impact = await assessAlgorithmImpact(projectId, gscProperty);
      } catch (reason) {
        if (notSetUp(reason)) stage(80, skipped(updateStage, "The ranking-update feed"));
      }
    }

    const aiStage = "Generating one consolidated AI SEO growth analysis…";
    stage(81, aiStage);
    let opportunities: ContentOpportunity[] = [];
    const ga4Property = text(settings.ga4Property);
    if (!gscProperty || !ga4Property) {
      const missing = !gscProperty && !ga4Property ? "Google Search Console and Analytics" : gscProperty ? "Google Analytics" : "Google Search Console";
      stage(81, skipped(aiStage, missing));
    } else {
      try {
        opportunities = await generateContentOpportunities(project, projectId, settings, observations, rows, ruleFindings);
      } catch (reason) {
        if (/waiting for complete evidence/i.test(messageOf(reason))) {
          stage(82, "AI evidence is incomplete · continuing with static analysis…");
        } else if (notSetUp(reason)) {
          stage(81, skipped(aiStage, "The AI or Analytics provider"));
        }
      }
    }
    const aiMode = opportunities.length > 0;

    stage(82, "Auditing agent-readable resources…");
    await agentFileFindings(projectId, domain);

    const visibilityStage = "Running AI visibility analyses…";
    stage(87, visibilityStage);
    if (!(await runVisibilityPrompts(projectId))) stage(87, skipped(visibilityStage, "AI visibility"));

    stage(92, "Materializing issues and repair recommendations…");
    // The report shows each recommendation's count, never its URLs, which on a large crawl are
    // megabytes of the same lists the groups hold.
    const recommendations = await invoke("list_recommendation_summaries", { projectId });
    // The newest crawl's groups without their URL lists: the report counts them and shows each
    // group's count, never its URLs.
    const newest = await newestCrawlId(projectId, true);
    const groups: unknown = newest > 0 ? await invoke("list_issue_groups", { projectId, crawlId: newest }) : [];
    const issueGroups = Array.isArray(groups) ? groups.filter(isRecord) : [];
    // An Autopilot audit's findings name the affected URLs of each group the view lists, the
    // first FINDING_URLS of each, read group by group.
    const findingGroups = autopilot ? await withFindingUrls(projectId, newest, issueGroups) : [];

    stage(96, "Generating consolidated evidence report…");
    const generatedAt = new Date().toLocaleString();
    const content = buildReportHtml({
      projectName: text(project.name),
      generatedAt,
      autopilot,
      aiMode,
      rows: rows.length,
      issueGroups,
      recommendations: Array.isArray(recommendations) ? recommendations : [],
      opportunities: opportunities.length,
      observations: observations.length,
      cannibalization: cannibalization.length,
      affectedCount: impact.affectedCount,
      updateName: impact.updateName,
      ...(autopilot ? { findings: autopilotFindings(findingGroups, Array.isArray(recommendations) ? recommendations : [], rows.length) } : {}),
    });
    const stored = await apiRequest<{ id?: unknown }>("/reports", {
      method: "POST",
      body: JSON.stringify({
        projectId: project.id,
        name: `${autopilot ? "SEO Autopilot" : "Complete SEO Analysis"} — ${generatedAt}`,
        content,
      }),
    });
    const reportId = isRecord(stored) && (typeof stored.id === "number" || typeof stored.id === "string") ? stored.id : undefined;

    publish({
      ...(reportId === undefined ? {} : { reportId }),
      running: false,
      progress: 100,
      stage: aiMode
        ? "AI analysis complete · issues, recommendations and report are ready."
        : "Standard analysis complete · issues and report are ready.",
    });
    return state;
  } catch (reason) {
    publish({ running: false, stage: "Analysis failed", error: messageOf(reason) });
    throw reason;
  }
}
