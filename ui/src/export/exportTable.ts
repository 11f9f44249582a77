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

function tableMarkup(headers: readonly string[], rows: readonly (readonly ExportCell[])[]): string {
  const head = headers.map((h) => `<th>${escapeHtml(cellText(h))}</th>`).join("");
  const body = rows
    .map((row) => `<tr>${row.map((cell) => `<td>${escapeHtml(cellText(cell))}</td>`).join("")}</tr>`)
    .join("");
  return `<table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`;
}

const HTML_STYLE =
  "body{font:14px system-ui;margin:32px;color:#17231d}table{border-collapse:collapse;width:100%}" +
  "th,td{padding:9px;border:1px solid #ccd8d1;text-align:left}th{background:#edf6f1}";

export function buildExportTable(
  title: string,
  headers: readonly string[],
  rows: readonly (readonly ExportCell[])[],
  format: string,
): ExportTable {
  if (format === "csv") {
    const lines = [headers, ...rows].map((row) => row.map(csvCell).join(","));
    // The byte-order mark makes spreadsheet programs read the file as UTF-8.
    return { extension: "csv", mimeType: "text/csv;charset=utf-8", content: `\uFEFF${lines.join("\n")}` };
  }
  if (format === "xls") {
    // Absent cells travel as null and become empty cells.
    return { extension: "xlsx", mimeType: XLSX_MIME_TYPE, content: JSON.stringify({ title, headers, rows }) };
  }
  if (format === "json") {
    const objects = rows.map((row) => {
      const object: Record<string, unknown> = {};
      headers.forEach((header, i) => {
        object[header] = i < row.length ? (row[i] ?? null) : null;
      });
      return object;
    });
    return { extension: "json", mimeType: "application/json;charset=utf-8", content: JSON.stringify(objects, null, 2) };
  }
  const table = tableMarkup(headers, rows);
  const safeTitle = escapeHtml(title);
  return {
    extension: "html",
    mimeType: "text/html;charset=utf-8",
    content:
      `<!doctype html><html><head><meta charset="utf-8"><title>${safeTitle}</title>` +
      `<style>${HTML_STYLE}</style></head><body><h1>${safeTitle}</h1>${table}</body></html>`,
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
