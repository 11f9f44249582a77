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

// One file's pieces as they are made: held while they fit one piece (a small file is then saved
// in one go, as exportFile saves it), else the file is opened (through the save dialog when the
// project has no export folder) and every piece handed to the core in order.
class PieceWriter {
  private held: string[] = [];
  private characters = 0;
  // The file once opened, or null when its save dialog was dismissed.
  private file?: ExportFileInPieces | null;

  constructor(
    private readonly projectId: string | number,
    private readonly name: string,
    private readonly onePieceUpTo: number,
  ) {}

  get opened(): boolean {
    return this.file !== undefined;
  }

  get heldTexts(): readonly string[] {
    return this.held;
  }

  // False once the save dialog was dismissed: nothing more is written.
  async add(text: string): Promise<boolean> {
    if (this.file === undefined && this.characters + text.length <= this.onePieceUpTo) {
      this.held.push(text);
      this.characters += text.length;
      return true;
    }
    if (this.file === undefined) {
      this.file = await beginExportFile(this.projectId, this.name);
      if (!this.file) return false;
      for (const earlier of this.held) await this.file.write(earlier);
      this.held = [];
    }
    if (!this.file) return false;
    await this.file.write(text);
    return true;
  }

  // Writes `end` and gives the file its name; a file never opened is saved whole as `whole()`.
  // Resolves with the saved path, or "" when the save dialog was dismissed.
  async finish(end: string, whole: () => string): Promise<string> {
    if (this.file === null) return "";
    if (this.file === undefined) return exportFile(this.projectId, this.name, whole());
    if (end !== "") await this.file.write(end);
    return this.file.finish();
  }

  cancel(): void {
    this.file?.cancel();
  }
}

// A text file made piece by piece (`pieces` in order), handed to the core as PieceWriter does;
// its content is the pieces one after another. Resolves with the saved path, or "" when the save
// dialog was dismissed. Command failures reach the caller unchanged, after a file opened for the
// pieces is given up.
export async function exportTextInPieces(
  projectId: string | number,
  fileName: string,
  pieces: Iterable<string>,
  { onePieceUpTo = ONE_PIECE_CHARACTERS }: { onePieceUpTo?: number } = {},
): Promise<string> {
  const writer = new PieceWriter(projectId, fileName, onePieceUpTo);
  try {
    for (const piece of pieces) if (!(await writer.add(piece))) return "";
    return await writer.finish("", () => writer.heldTexts.join(""));
  } catch (reason) {
    writer.cancel();
    throw reason;
  }
}

// The file buildExportTable makes of every run's rows, built a run at a time and handed to the
// core as PieceWriter does, so that no more than a run of rows (and at most ONE_PIECE_CHARACTERS
// of the file) is held. Resolves with the saved path, "" when the save dialog was dismissed, or
// null when no run held a row and `writeEmpty` is not set (no file then). Command failures reach
// the caller unchanged, after a file opened for the pieces is given up.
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
  const writer = new PieceWriter(projectId, fileName(pieces.extension), onePieceUpTo);
  // The rows of the pieces held before the file is opened: a workbook's one piece is one table of
  // them all.
  let held: (readonly ExportCell[])[] = [];
  try {
    await runs(async (rows) => {
      if (rows.length === 0) return true;
      if (!(await writer.add(pieces.piece(rows)))) return false;
      if (writer.opened) held = [];
      else held.push(...rows);
      return true;
    });
    if (!writer.opened && held.length === 0 && !writeEmpty) return null;
    return await writer.finish(pieces.end(), () => buildExportTable(title, headers, held, format).content);
  } catch (reason) {
    writer.cancel();
    throw reason;
  }
}
