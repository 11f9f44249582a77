// Building the content of a table export in each format, and the project slug that prefixes
// every export file name. Pure functions; the saving itself is in exportFile. A workbook (.xlsx)
// is built by the core from the table sent as JSON, so that its cells keep their types.

export type ExportFormat = "csv" | "xls" | "json" | "html";

export const EXPORT_FORMATS: readonly { format: ExportFormat; label: string }[] = [
  { format: "csv", label: "CSV" },
  { format: "xls", label: "XLS" },
  { format: "json", label: "JSON" },
  { format: "html", label: "HTML" },
];

export interface ExportTable {
  extension: string;
  mimeType: string;
  content: string;
}

export type ExportCell = unknown;

const XLSX_MIME_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

export function escapeHtml(value: string): string {
  return value
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function cellText(value: ExportCell): string {
  if (value === null || value === undefined) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

function csvCell(value: ExportCell): string {
  return `"${cellText(value).replace(/"/g, '""')}"`;
}

const HTML_STYLE =
  "body{font:14px system-ui;margin:32px;color:#17231d}table{border-collapse:collapse;width:100%}" +
  "th,td{padding:9px;border:1px solid #ccd8d1;text-align:left}th{background:#edf6f1}";

type Rows = readonly (readonly ExportCell[])[];

// A text format as what comes before the data rows, each row's text, what goes between two rows
// and what follows them; a table without rows is `empty`.
interface TextLayout {
  head: string;
  row: (row: readonly ExportCell[]) => string;
  sep: string;
  tail: string;
  empty: string;
}

function textLayout(title: string, headers: readonly string[], format: string): TextLayout {
  if (format === "csv") {
    // The byte-order mark makes spreadsheet programs read the file as UTF-8.
    const head = `\uFEFF${headers.map(csvCell).join(",")}`;
    return { head: `${head}\n`, row: (row) => row.map(csvCell).join(","), sep: "\n", tail: "", empty: head };
  }
  if (format === "json") {
    const object = (row: readonly ExportCell[]) => {
      const entry: Record<string, unknown> = {};
      headers.forEach((header, i) => {
        entry[header] = i < row.length ? (row[i] ?? null) : null;
      });
      return entry;
    };
    // Each object as JSON.stringify indents an array's element.
    return { head: "[\n", row: (row) => `  ${JSON.stringify(object(row), null, 2).replace(/\n/g, "\n  ")}`, sep: ",\n", tail: "\n]", empty: "[]" };
  }
  const headCells = headers.map((h) => `<th>${escapeHtml(cellText(h))}</th>`).join("");
  const safeTitle = escapeHtml(title);
  const head =
    `<!doctype html><html><head><meta charset="utf-8"><title>${safeTitle}</title>` +
    `<style>${HTML_STYLE}</style></head><body><h1>${safeTitle}</h1>` +
    `<table><thead><tr>${headCells}</tr></thead><tbody>`;
  const tail = "</tbody></table></body></html>";
  return {
    head,
    row: (row) => `<tr>${row.map((cell) => `<td>${escapeHtml(cellText(cell))}</td>`).join("")}</tr>`,
    sep: "",
    tail,
    empty: head + tail,
  };
}

const EXTENSIONS: Record<string, { extension: string; mimeType: string }> = {
  csv: { extension: "csv", mimeType: "text/csv;charset=utf-8" },
  xls: { extension: "xlsx", mimeType: XLSX_MIME_TYPE },
  json: { extension: "json", mimeType: "application/json;charset=utf-8" },
  html: { extension: "html", mimeType: "text/html;charset=utf-8" },
};

const kindOf = (format: string) => EXTENSIONS[format] ?? { extension: "html", mimeType: "text/html;charset=utf-8" };

export function buildExportTable(title: string, headers: readonly string[], rows: Rows, format: string): ExportTable {
  if (format === "xls") {
    // Absent cells travel as null and become empty cells.
    return { ...kindOf(format), content: JSON.stringify({ title, headers, rows }) };
  }
  const layout = textLayout(title, headers, format);
  const content = rows.length === 0 ? layout.empty : layout.head + rows.map(layout.row).join(layout.sep) + layout.tail;
  return { ...kindOf(format), content };
}

// The same file as buildExportTable makes, in pieces: the texts of `piece` for each run of data
// rows, then `end`'s, put one after another, are its content for the rows of every run in order.
// A workbook's pieces are tables of their own, which the core writes into one sheet.
export interface ExportTablePieces {
  extension: string;
  mimeType: string;
  // The text for the next run of rows (which must not be empty).
  piece: (rows: Rows) => string;
  // What follows the last run ("" when nothing does); a table given no run is its whole file.
  end: () => string;
}

export function exportTablePieces(title: string, headers: readonly string[], format: string): ExportTablePieces {
  let started = false;
  if (format === "xls") {
    return {
      ...kindOf(format),
      piece: (rows) => {
        started = true;
        return buildExportTable(title, headers, rows, format).content;
      },
      end: () => (started ? "" : buildExportTable(title, headers, [], format).content),
    };
  }
  const layout = textLayout(title, headers, format);
  return {
    ...kindOf(format),
    piece: (rows) => {
      const text = (started ? layout.sep : layout.head) + rows.map(layout.row).join(layout.sep);
      started = true;
      return text;
    },
    end: () => (started ? layout.tail : layout.empty),
  };
}

const LETTERS_ONLY = /^[a-z]{2,}$/;

// A project name or address reduced to what reads well in front of a file name: the site's own
// word without scheme, "www." or a short top-level suffix such as ".com" or ".co.uk".
export function projectSlug(text: string): string {
  let value = text.toLowerCase().normalize("NFKD").replace(/[\u0300-\u036f]/g, "");
  value = value.replace(/^https?:\/\//, "").replace(/^www\./, "");
  const labels = value.split(".");
  const last = labels[labels.length - 1] ?? "";
  const second = labels[labels.length - 2];
  if (labels.length >= 3 && second !== undefined && LETTERS_ONLY.test(second) && LETTERS_ONLY.test(last)) {
    value = labels.slice(0, -2).join(".");
  } else if (labels.length >= 2 && LETTERS_ONLY.test(last)) {
    value = labels.slice(0, -1).join(".");
  }
  return value
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 64);
}
