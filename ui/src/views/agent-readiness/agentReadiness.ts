// The pure logic of Agent Readiness: the four files audited on the live site, how an inspection
// becomes a check, the findings and the coverage, the remembered audit, and the drafts built from
// the newest crawl.
import type { JsonRecord } from "../../core/commands";
import { resolveAgainst, type Check } from "../../analysis/agentFiles";
import type { RequirementFindingInput } from "../../data/analysisFindings";

export { AUDIT_PATHS, checkOf, failedCheck, resolveAgainst, type Check } from "../../analysis/agentFiles";
export const MAX_DRAFT_ROWS = 500;

export interface AgentProject {
  id: string | number;
  name: string;
  domain: string;
  language: string;
  market: string;
}

function problemOf(check: Check): string {
  if (check.status === 0) return "Production agent-readable file could not be fetched";
  if (check.status < 200 || check.status > 299) return "Production agent-readable file is missing";
  return "Production agent-readable file looks invalid";
}

// One finding per file that is not present; with every file present, one placeholder without
// URLs, which only clears the class's earlier findings in the newest crawl.
export function auditFindings(checks: Check[], domain: string): RequirementFindingInput[] {
  const missing = checks.filter((check) => !check.present);
  if (missing.length === 0) {
    return [
      {
        source: "Agent Readiness",
        name: "Production agent-readable files are present",
        severity: "Opportunity",
        fix: "No action needed. This placeholder only clears previous Agent Readiness findings.",
        urls: [],
      },
    ];
  }
  return missing.map((check) => ({
    source: "Agent Readiness",
    name: `${problemOf(check)}: ${check.path}`,
    severity: "Opportunity",
    confidence: "High",
    effort: "Low",
    fixability: "Automatable",
    fix: `Generate or repair ${check.path}, publish it at the site-root path, then rerun the live-file audit. Expected response: HTTP 200 with non-empty plain-text content.`,
    urls: [resolveAgainst(domain, check.path)],
  }));
}

export function coverage(checks: Check[]): number {
  if (checks.length === 0) return 0;
  return Math.round((100 * checks.filter((check) => check.present).length) / checks.length);
}

// The remembered audit of a project: its checks, or none when the record belongs to another
// project or holds no list; `unreadable` says the stored text is not JSON at all.
export function storedChecks(text: string, projectId: string | number): { checks: Check[] | null; unreadable: boolean } {
  if (!text) return { checks: null, unreadable: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { checks: null, unreadable: true };
  }
  if (typeof parsed !== "object" || parsed === null) return { checks: null, unreadable: false };
  const record = parsed as { projectId?: unknown; checks?: unknown };
  if (record.projectId === undefined || record.projectId === null || String(record.projectId) !== String(projectId)) {
    return { checks: null, unreadable: false };
  }
  if (!Array.isArray(record.checks)) return { checks: null, unreadable: false };
  const checks = record.checks
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
    .map((entry) => ({
      path: typeof entry.path === "string" ? entry.path : "",
      status: typeof entry.status === "number" ? entry.status : 0,
      present: entry.present === true,
      content: typeof entry.content === "string" ? entry.content : "",
    }));
  return { checks, unreadable: false };
}

export function auditRecord(projectId: string | number, checks: Check[], savedAt: Date): string {
  return JSON.stringify({ projectId, savedAt: savedAt.toISOString(), checks });
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// The crawl's indexable HTML pages, in crawl order, at most 500.
export function eligibleRows(rows: readonly JsonRecord[] | null | undefined): JsonRecord[] {
  const eligible: JsonRecord[] = [];
  for (const row of rows ?? []) {
    if (eligible.length >= MAX_DRAFT_ROWS) break;
    if (text(row.contentType).includes("text/html") && row.indexability === "Indexable") eligible.push(row);
  }
  return eligible;
}

export function pageListLines(rows: readonly JsonRecord[]): string[] {
  return rows.map((row) => {
    const url = text(row.url);
    const description = text(row.description);
    const line = `- [${text(row.title) || url}](${url})`;
    return description ? `${line}: ${description}` : line;
  });
}

export type DraftKey = "llms" | "full" | "pricing" | "okf";

export interface Draft {
  key: DraftKey;
  label: string;
  fileName: string;
  content: string;
}

const fileOf = (lines: string[]): string => `${lines.join("\n")}\n`;

export function buildDrafts(project: AgentProject, rows: readonly JsonRecord[] | null | undefined): Draft[] {
  const pages = pageListLines(eligibleRows(rows));
  const { name, domain, language, market } = project;
  return [
    {
      key: "llms",
      label: "llms.txt",
      fileName: "llms.txt",
      content: fileOf([
        `# ${name}`,
        "",
        `> ${name} serves the ${market} market in ${language}. This file is a navigation aid for AI agents; the canonical website remains authoritative.`,
        "",
        "## Important pages",
        ...pages,
      ]),
    },
    {
      key: "full",
      label: "llms-full.txt",
      fileName: "llms-full.txt",
      content: fileOf([
        `# ${name} — full index`,
        "",
        "Generated from the latest local crawl. Verify freshness before publishing.",
        "",
        ...pages,
      ]),
    },
    {
      key: "pricing",
      label: "pricing.md template",
      fileName: "pricing.md",
      content: fileOf([
        `# Pricing — ${name}`,
        "",
        "> Complete and verify every value before publishing. Do not expose private contract terms.",
        "",
        "## Plans",
        "",
        "### [Plan name]",
        "- Price: [amount and billing period]",
        "- Limits: [explicit limits]",
        "- Features: [included features]",
        "- Eligibility: [who this is for]",
        "",
        "## Contact",
        `- Website: ${domain}`,
      ]),
    },
    {
      key: "okf",
      label: "OKF README.md",
      fileName: "README.md",
      content: fileOf([
        "---",
        `title: ${name}`,
        "type: website-knowledge-index",
        `language: ${language}`,
        `market: ${market}`,
        `source: ${domain}`,
        "generated_from: local-crawl",
        "---",
        "",
        `# ${name} knowledge index`,
        "",
        ...pages,
      ]),
    },
  ];
}
