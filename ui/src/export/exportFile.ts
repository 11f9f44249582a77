// The one place where an export file leaves the interface: the name gets the project's slug in
// front, and the project's export settings decide between its export folder and the save dialog.
import { invoke, openPath } from "../core/commands";
import { messageOf } from "../core/commands";
import { apiRequest } from "../service/api";
import { showNotice } from "../frame/notices";
import { exportSettingsOf } from "../frame/projects";
import { projectSlug } from "./exportTable";

interface NamedProject {
  id: string | number;
  name?: string | null;
  domain?: string | null;
}

// Loaded once per page life for naming; a failed load keeps nothing, so the next export asks
// again. A project created after the list arrived has no prefix until the page reloads.
let projectMemo: NamedProject[] | undefined;

async function projectNames(): Promise<NamedProject[] | undefined> {
  if (projectMemo) return projectMemo;
  try {
    const list = await apiRequest<NamedProject[]>("/projects", { silent: true });
    if (Array.isArray(list)) projectMemo = list;
  } catch {
    return undefined;
  }
  return projectMemo;
}

export function forgetExportProjects(): void {
  projectMemo = undefined;
}

export function prefixedFileName(slug: string, fileName: string): string {
  if (!slug || fileName.toLowerCase().startsWith(`${slug.toLowerCase()}-`)) return fileName;
  return `${slug}-${fileName}`;
}

function announce(path: string): void {
  showNotice(`Export completed successfully — saved to ${path}`, "success", {
    label: "Open",
    onClick: () => {
      openPath(path).catch((reason: unknown) => showNotice(messageOf(reason), "error"));
    },
  });
}

export interface ExportFileOptions {
  // A file that is published under its own name (llms.txt, README.md) keeps it: the project's
  // prefix would only have to be removed again by hand.
  exactName?: boolean;
}

async function exportName(id: string, fileName: string, exactName: boolean): Promise<string> {
  if (exactName) return fileName;
  const project = (await projectNames())?.find((p) => String(p.id) === id);
  return prefixedFileName(projectSlug(project?.name || project?.domain || ""), fileName);
}

// Resolves with the saved path, or an empty text when the user dismissed the save dialog.
// Command failures reach the caller unchanged.
export async function exportFile(
  projectId: string | number,
  fileName: string,
  content: string,
  { exactName = false }: ExportFileOptions = {},
): Promise<string> {
  const id = String(projectId);
  const name = await exportName(id, fileName, exactName);
  const settings = exportSettingsOf(await invoke("load_project_export_settings", { projectId: id }));
  if (settings.saveToDirectory) {
    const path = await invoke("export_analysis_file", { projectId: id, fileName: name, content });
    announce(path);
    return path;
  }
  // The dialog answers null when the user dismissed it.
  const path: string | null = await invoke("save_export_file", { fileName: name, content });
  if (!path) {
    showNotice("Export cancelled.", "warning");
    return "";
  }
  announce(path);
  return path;
}

// A file handed to the core in pieces, for exports too large to hold as one text: named, placed
// and announced as exportFile does, written piece by piece in order.
export interface ExportFileInPieces {
  // Where the file lands.
  path: string;
  write: (content: string) => Promise<void>;
  // Gives the file its name, announces it and resolves with its path.
  finish: () => Promise<string>;
  // Gives the export up; nothing of it stays.
  cancel: () => void;
}

// Resolves with the open file, or null when the user dismissed the save dialog ("Export
// cancelled." is shown then). Command failures reach the caller unchanged.
export async function beginExportFile(
  projectId: string | number,
  fileName: string,
  { exactName = false }: ExportFileOptions = {},
): Promise<ExportFileInPieces | null> {
  const id = String(projectId);
  const name = await exportName(id, fileName, exactName);
  const settings = exportSettingsOf(await invoke("load_project_export_settings", { projectId: id }));
  const opened = await invoke("begin_export_file", { projectId: id, fileName: name, saveToDirectory: settings.saveToDirectory });
  if (!opened) {
    showNotice("Export cancelled.", "warning");
    return null;
  }
  const { exportId, path } = opened;
  return {
    path,
    write: async (content) => {
      await invoke("write_export_piece", { exportId, content });
    },
    finish: async () => {
      const saved = await invoke("finish_export_file", { exportId });
      announce(saved);
      return saved;
    },
    cancel: () => {
      invoke("cancel_export_file", { exportId }).catch(() => undefined);
    },
  };
}
