// Pure and command-level steps of the Projects view: setup status, the duplicate-host check,
// Google property options and the next selection after a deletion.
import { invoke } from "../../core/commands";
import { googlePropertiesOf, type Project } from "../../frame/projects";

export interface SetupStatus {
  gsc: boolean;
  ga4: boolean;
  completed: number;
  total: 2;
  configured: boolean;
}

export const NO_SETUP: SetupStatus = { gsc: false, ga4: false, completed: 0, total: 2, configured: false };

export function setupFrom(gscProperty: string | undefined, ga4Property: string | undefined): SetupStatus {
  const gsc = Boolean(gscProperty?.trim());
  const ga4 = Boolean(ga4Property?.trim());
  return { gsc, ga4, completed: Number(gsc) + Number(ga4), total: 2, configured: gsc && ga4 };
}

export async function projectSetupStatus(projectId: string | number): Promise<SetupStatus> {
  try {
    const p = googlePropertiesOf(await invoke("load_project_google_properties", { projectId: String(projectId) }));
    return setupFrom(p.gscProperty, p.ga4Property);
  } catch {
    return NO_SETUP;
  }
}

function hostOf(address: string): string {
  try {
    return new URL(address).hostname.toLowerCase();
  } catch {
    return address.toLowerCase();
  }
}

export function hasProjectWithHost(projects: readonly Project[], origin: string): boolean {
  const host = hostOf(origin);
  return projects.some((p) => hostOf(p.domain ?? "") === host);
}

export interface PropertyOption {
  value: string;
  label: string;
  description?: string;
}

interface GscAnswer {
  siteEntry?: { siteUrl?: string; permissionLevel?: string }[];
}

interface Ga4Answer {
  properties?: PropertyOption[];
  accountSummaries?: { displayName?: string; propertySummaries?: { property?: string; displayName?: string }[] }[];
}

export function propertyOptions(service: "gsc" | "ga4", answer: unknown): PropertyOption[] {
  if (typeof answer !== "object" || answer === null) return [];
  if (service === "gsc") {
    return ((answer as GscAnswer).siteEntry ?? []).map((entry) => ({
      value: entry.siteUrl ?? "",
      label: entry.siteUrl ?? "",
      description: entry.permissionLevel,
    }));
  }
  const ga4 = answer as Ga4Answer;
  if (Array.isArray(ga4.properties)) return ga4.properties;
  return (ga4.accountSummaries ?? []).flatMap((account) =>
    (account.propertySummaries ?? []).map((summary) => ({
      value: summary.property ?? "",
      label: summary.displayName ?? summary.property ?? "",
      description: account.displayName,
    })),
  );
}

// The selection after a deletion: kept when it still names a remaining project, else the first
// remaining project, else none.
export function nextSelection(remaining: readonly Project[], selected: string, deletedId: string): string {
  if (selected && selected !== deletedId && remaining.some((p) => String(p.id) === selected)) return selected;
  const first = remaining[0];
  return first ? String(first.id) : "";
}
