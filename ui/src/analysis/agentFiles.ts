// The agent-readable files every site is audited for, at its root, and how one inspection of such
// a file is judged. Agent Readiness and the complete analysis judge them the same way.
import type { HtmlInspection } from "../core/commands";

export const AUDIT_PATHS = ["/llms.txt", "/llms-full.txt", "/pricing.md", "/okf/README.md"] as const;
// A success answer needs more than this many characters, once trimmed, to count as a real file:
// an empty body or a stub is not something an agent can use.
const MIN_CONTENT_LENGTH = 20;

export interface Check {
  path: string;
  status: number;
  present: boolean;
  content: string;
}

// The site's address for a path. A domain stored without its scheme is taken as https.
export function resolveAgainst(domain: string, path: string): string {
  const base = /^https?:\/\//i.test(domain) ? domain : `https://${domain}`;
  try {
    return new URL(path, base).href;
  } catch {
    return `${base.replace(/\/+$/, "")}${path}`;
  }
}

// A redirected file is judged by the answer it finally got.
export function checkOf(path: string, inspection: HtmlInspection): Check {
  const chain = Array.isArray(inspection.redirectChain) ? inspection.redirectChain : [];
  const last = chain[chain.length - 1];
  const status = typeof last?.status === "number" ? last.status : 0;
  const content = typeof inspection.sourceHtml === "string" ? inspection.sourceHtml : "";
  return { path, status, present: status >= 200 && status <= 299 && content.trim().length > MIN_CONTENT_LENGTH, content };
}

export function failedCheck(path: string): Check {
  return { path, status: 0, present: false, content: "" };
}
