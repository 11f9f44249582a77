// The project list and the current project, as the shell holds them for the switcher.
import { invoke } from "../core/commands";
import { cachedRemote, loadSelectedProject, setCachedSelectedProject } from "../data/requestCache";
import { apiRequest } from "../service/api";

export interface Project {
  id: string | number;
  name: string;
  domain: string;
  language: string;
  market: string;
  createdAt?: string;
  updatedAt?: string;
}

export type AccountSettings = Record<string, unknown>;

export const PROJECT_CHANGE_EVENT = "larkspan-project-change";
export const PROJECT_DELETED_EVENT = "seo-project-deleted";

export function fetchProjects(): Promise<Project[]> {
  return apiRequest<Project[]>("/projects");
}

export function cachedProjects(force = false): Promise<Project[]> {
  return cachedRemote("projects", fetchProjects, 30_000, force);
}

// The shell's start: the list and the remembered selection, the selection kept only when it
// names a listed project.
export async function loadProjectsAndSelection(force = false): Promise<{ projects: Project[]; selected: string }> {
  const [projects, stored] = await Promise.all([cachedProjects(force), loadSelectedProject(force)]);
  const list = Array.isArray(projects) ? projects : [];
  const selected = list.some((p) => String(p.id) === stored) ? stored : "";
  return { projects: list, selected };
}

// Views that read the Search Console or Analytics property from the account settings see the
// selected project's, also when it has none (both become empty).
export async function syncGoogleProperties(projectId: string): Promise<void> {
  const [properties, settings] = await Promise.all([
    invoke("load_project_google_properties", { projectId }).then(googlePropertiesOf),
    apiRequest<AccountSettings>("/settings"),
  ]);
  await apiRequest("/settings", {
    method: "PUT",
    body: JSON.stringify({
      ...(settings ?? {}),
      gscProperty: properties.gscProperty,
      ga4Property: properties.ga4Property,
    }),
  });
}

export async function selectProject(projectId: string): Promise<void> {
  await invoke("save_selected_project", { projectId });
  setCachedSelectedProject(projectId);
  await syncGoogleProperties(projectId);
}

export function sendProjectChange(projectId: string): void {
  window.dispatchEvent(new CustomEvent(PROJECT_CHANGE_EVENT, { detail: { projectId } }));
}

export function projectInitials(name: string | undefined): string {
  return name ? name.slice(0, 2).toUpperCase() : "—";
}

export interface ProjectExportSettings {
  saveToDirectory: boolean;
  directory: string;
}

export interface ProjectGoogleProperties {
  gscProperty: string;
  ga4Property: string;
}

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

export function exportSettingsOf(record: unknown): ProjectExportSettings {
  const r = (typeof record === "object" && record !== null ? record : {}) as Record<string, unknown>;
  return { saveToDirectory: r.saveToDirectory === true, directory: textOf(r.directory) };
}

export function googlePropertiesOf(record: unknown): ProjectGoogleProperties {
  const r = (typeof record === "object" && record !== null ? record : {}) as Record<string, unknown>;
  return { gscProperty: textOf(r.gscProperty), ga4Property: textOf(r.ga4Property) };
}
