// The one place where an export file leaves the interface: the name gets the project's slug in
// front, and the project's export settings decide between its export folder and the save dialog.
import { invoke, openPath } from "../core/commands";
import { messageOf } from "../core/commands";
import { apiRequest } from "../service/api";
import { showNotice } from "../frame/notices";
import { exportSettingsOf } from "../frame/projects";
import { buildExportTable, exportTablePieces, projectSlug, type ExportCell } from "./exportTable";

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

// A table export whose file stays under this many characters is handed to the core in one piece,
// as exportFile does: a few megabytes are nothing to hold, and the export routine's one call is
// all a small table needs. A larger one goes in pieces from there on.
export const ONE_PIECE_CHARACTERS = 4 * 1024 * 1024;

// A table's data rows a run at a time: each run is handed to `take`, and the next is made once
// `take` has resolved; `take` answering false stops the runs.
export type TableRuns = (take: (rows: readonly (readonly ExportCell[])[]) => Promise<boolean>) => Promise<void>;

export interface TableInPiecesOptions {
  onePieceUpTo?: number;
  // A table that gets no row is still written, as its headers alone.
  writeEmpty?: boolean;
}

// The file buildExportTable makes of every run's rows, built a run at a time, so that no more
// than a run of rows (and at most ONE_PIECE_CHARACTERS of the file) is held. The file is opened
// (through the save dialog when the project has no export folder) once its text outgrows one
// piece, and every piece is then handed to the core as its run is made; a smaller table is saved
// in one go as exportFile saves it. Resolves with the saved path, "" when the save dialog was
// dismissed, or null when no run held a row and `writeEmpty` is not set (no file then). Command
// failures reach the caller unchanged, after a file opened for the pieces is given up.
export async function exportTableInPieces(
  projectId: string | number,
  title: string,
  headers: readonly string[],
  format: string,
  fileName: (extension: string) => string,
  runs: TableRuns,
  { onePieceUpTo = ONE_PIECE_CHARACTERS, writeEmpty = false }: TableInPiecesOptions = {},
): Promise<string | null> {
  const pieces = exportTablePieces(title, headers, format);
  const name = fileName(pieces.extension);
  // The pieces made before the file is opened, with their rows (a workbook's one piece is one
  // table of them all); the file once opened, or null when its save dialog was dismissed.
  const held: { texts: string[]; rows: (readonly ExportCell[])[]; characters: number } = { texts: [], rows: [], characters: 0 };
  const opened: { file?: ExportFileInPieces | null } = {};
  try {
    await runs(async (rows) => {
      if (rows.length === 0) return true;
      const text = pieces.piece(rows);
      if (opened.file === undefined && held.characters + text.length <= onePieceUpTo) {
        held.texts.push(text);
        held.rows.push(...rows);
        held.characters += text.length;
        return true;
      }
      if (opened.file === undefined) {
        opened.file = await beginExportFile(projectId, name);
        if (!opened.file) return false;
        for (const earlier of held.texts) await opened.file.write(earlier);
        held.texts = [];
        held.rows = [];
      }
      if (!opened.file) return false;
      await opened.file.write(text);
      return true;
    });
    const { file } = opened;
    if (file === null) return "";
    if (file === undefined) {
      if (held.rows.length === 0 && !writeEmpty) return null;
      return await exportFile(projectId, name, buildExportTable(title, headers, held.rows, format).content);
    }
    const end = pieces.end();
    if (end !== "") await file.write(end);
    return await file.finish();
  } catch (reason) {
    opened.file?.cancel();
    throw reason;
  }
}
