// What the first-run wizard keeps between restarts (the draft, each project's completion, the
// last known Google connection, the search step) and the pure rules it decides by.

import { ONBOARDING_DRAFT_KEY, readJson, removeKey, writeText } from "../../data/storage";
import { readText } from "../../data/storageKeys";
import type { SelectOption } from "../../kit";

export interface OnboardingDraft {
  projectId?: number;
  step: number;
  projectName: string;
  domain: string;
  gscProperty: string;
  ga4Property: string;
  serpQuery: string;
}

export interface GoogleConnections {
  gsc: boolean;
  ga4: boolean;
}

export const EMPTY_DRAFT: OnboardingDraft = { step: 0, projectName: "", domain: "", gscProperty: "", ga4Property: "", serpQuery: "" };

export const statusKey = (projectId: string | number): string => `seo-onboarding-status-v2-${projectId}`;
export const connectionsKey = (projectId: string | number): string => `seo-onboarding-google-connections-v1-${projectId}`;
export const serpKey = (projectId: string | number): string => `seo-onboarding-serp-${projectId}`;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textOr = (v: unknown): string => (typeof v === "string" ? v : "");

export function clampStep(value: unknown): number {
  if (typeof value !== "number" || Number.isNaN(value)) return 0;
  return Math.min(3, Math.max(0, Math.trunc(value)));
}

export function readOnboardingDraft(): OnboardingDraft {
  const raw = readJson(ONBOARDING_DRAFT_KEY);
  if (!isRecord(raw)) return { ...EMPTY_DRAFT };
  const draft: OnboardingDraft = {
    step: clampStep(raw.step),
    projectName: textOr(raw.projectName),
    domain: textOr(raw.domain),
    gscProperty: textOr(raw.gscProperty),
    ga4Property: textOr(raw.ga4Property),
    serpQuery: textOr(raw.serpQuery),
  };
  if (typeof raw.projectId === "number" && Number.isFinite(raw.projectId)) draft.projectId = raw.projectId;
  return draft;
}

export function writeOnboardingDraft(draft: OnboardingDraft): void {
  writeText(ONBOARDING_DRAFT_KEY, JSON.stringify(draft));
}

export function clearOnboardingDraft(): void {
  removeKey(ONBOARDING_DRAFT_KEY);
}

export function readGoogleConnections(projectId: string | number): GoogleConnections {
  const raw = readJson(connectionsKey(projectId));
  if (!isRecord(raw)) return { gsc: false, ga4: false };
  return { gsc: raw.gsc === true, ga4: raw.ga4 === true };
}

export function saveGoogleConnections(projectId: string | number, flags: GoogleConnections): void {
  writeText(connectionsKey(projectId), JSON.stringify({ gsc: flags.gsc, ga4: flags.ga4, verifiedAt: new Date().toISOString() }));
}

export function isOnboardingComplete(projectId: string | number | undefined | null): boolean {
  if (projectId === undefined || projectId === null || String(projectId) === "") return false;
  const raw = readJson(statusKey(projectId));
  return isRecord(raw) && raw.complete === true;
}

export function anyOnboardingComplete(projectIds: readonly (string | number)[]): boolean {
  return projectIds.some((id) => isOnboardingComplete(id));
}

export function markOnboardingComplete(project: { id: string | number; domain: string }): void {
  writeText(
    statusKey(project.id),
    JSON.stringify({ complete: true, projectId: project.id, domain: project.domain, completedAt: new Date().toISOString() }),
  );
}

export function serpDone(projectId: string | number): boolean {
  return readText(serpKey(projectId)) === "true";
}

export function markSerpDone(projectId: string | number): void {
  writeText(serpKey(projectId), "true");
}

// Search Console sites and Analytics properties as the pickers offer them.
export function propertyOptions(service: "gsc" | "ga4", answer: unknown): SelectOption[] {
  if (!isRecord(answer)) return [];
  if (service === "gsc") {
    const entries = Array.isArray(answer.siteEntry) ? answer.siteEntry.filter(isRecord) : [];
    return entries
      .filter((e) => textOr(e.siteUrl) !== "")
      .map((e) => ({ value: textOr(e.siteUrl), label: textOr(e.siteUrl), description: textOr(e.permissionLevel) }));
  }
  if (Array.isArray(answer.properties)) {
    return answer.properties
      .filter(isRecord)
      .map((p) => ({ value: textOr(p.value ?? p.property), label: textOr(p.label ?? p.displayName), description: textOr(p.description) }))
      .filter((o) => o.value !== "");
  }
  const accounts = Array.isArray(answer.accountSummaries) ? answer.accountSummaries.filter(isRecord) : [];
  const out: SelectOption[] = [];
  for (const account of accounts) {
    const summaries = Array.isArray(account.propertySummaries) ? account.propertySummaries.filter(isRecord) : [];
    for (const p of summaries) {
      if (textOr(p.property) === "") continue;
      out.push({ value: textOr(p.property), label: textOr(p.displayName), description: textOr(account.displayName) });
    }
  }
  return out;
}

export interface SetupFlags {
  project: boolean;
  googleDone: boolean;
  crawl: boolean;
  serp: boolean;
}

// The step the wizard opens on after its first refresh.
export function firstStep(flags: SetupFlags, jobActive: boolean): number {
  if (!flags.project) return 0;
  if (!flags.googleDone) return 1;
  if (!flags.crawl || jobActive) return 2;
  return 3;
}

// The crawl's start address for a project's domain.
export function crawlStartUrl(domain: string): string {
  return /^https?:\/\//i.test(domain) ? domain : `https://${domain}`;
}

export function crawlNote(urlCount: unknown, paused: boolean): string {
  const count = typeof urlCount === "number" && Number.isFinite(urlCount) ? urlCount : 0;
  return `${count} URLs collected${paused ? " · paused" : ""}`;
}

const LOCAL_SITE_HINT = "To crawl a site on your own machine or network, allow it in the crawl options.";

// Whether the crawl was refused because its site is on a private address; the wizard then asks
// the local-site question itself and points its message there instead of at options its
// dialog covers.
export function refusedAsPrivate(message: string): boolean {
  return message.endsWith(LOCAL_SITE_HINT);
}

export function wizardRefusal(message: string): string {
  if (!refusedAsPrivate(message)) return message;
  return `${message.slice(0, -LOCAL_SITE_HINT.length)}To crawl this site, answer the question above: “Allow crawling it?”`;
}
