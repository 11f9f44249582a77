// Reports: the selected project's evidence reports that the web service stores; a new one is
// built here from the newest crawl and the project's saved evidence, previewed in a frame that
// runs no script, downloaded through the export routine, or deleted.
import { Download, Eye, FileText, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, messageOf, type JsonRecord } from "../../core/commands";
import { CRAWL_PAGE_ROWS, newestCrawlId, readCrawlPages } from "../../data/crawlPages";
import { exportFile } from "../../export/exportFile";
import { DataTable, IconButton, PageHeader, SLICE_MS, ViewLink, formatDateTime, nextTask, useEscape, type TableColumn } from "../../kit";
import { ApiError, apiRequest } from "../../service/api";
import {
  REPORT_ROW_MEMBERS,
  ReportCrawlEvidence,
  experimentsOf,
  monitorsOf,
  reportDocumentPieces,
  visibilityOf,
} from "./reportDocument";
import "./reports.css";

export interface StoredReport {
  id: number | string;
  projectId?: number | string | null;
  name: string;
  status: string;
  createdAt: string;
  // The list leaves documents out (`hasContent` says whether there is one); it is read by id.
  hasContent: boolean;
  content?: string | null;
}

export const LEGACY_MESSAGE = "This legacy report has no stored document. Generate it again.";
const str = (v: unknown): string => (typeof v === "string" ? v : "");

function reportOf(value: unknown): StoredReport {
  const r = (value && typeof value === "object" ? value : {}) as JsonRecord;
  return {
    id: typeof r.id === "number" || typeof r.id === "string" ? r.id : "",
    projectId: typeof r.projectId === "number" || typeof r.projectId === "string" ? r.projectId : null,
    name: str(r.name),
    status: str(r.status),
    createdAt: str(r.createdAt),
    hasContent: r.hasContent === true || (typeof r.content === "string" && r.content !== ""),
    content: typeof r.content === "string" ? r.content : null,
  };
}

// The report with its document, read by id (the list carries none).
async function withDocument(report: StoredReport): Promise<StoredReport> {
  if (report.content || !report.hasContent) return report;
  return reportOf(await apiRequest<unknown>(`/reports/${encodeURIComponent(String(report.id))}`));
}

// An evidence route that answers 404 (a service older than its route) gives no evidence, not a
// failed report.
async function evidence(path: string): Promise<unknown> {
  try {
    return await apiRequest(path, { silentStatuses: [404] });
  } catch (reason) {
    if (reason instanceof ApiError && reason.status === 404) return [];
    throw reason;
  }
}

// The project's technical monitors are the local ones this machine checks; the web service
// keeps none.
async function monitorEvidence(projectId: string) {
  return monitorsOf(await invoke("list_local_monitors", { projectId }));
}

// The newest stored crawl's evidence, read a page of rows at a time with the members the report
// uses: the whole crawl in one answer is seconds of this page's thread on a large crawl.
async function newestCrawlEvidence(projectId: string, onRead: (read: number, total: number) => void): Promise<ReportCrawlEvidence> {
  const crawl = new ReportCrawlEvidence();
  const crawlId = await newestCrawlId(projectId, true);
  if (crawlId > 0) {
    await readCrawlPages(
      crawlId,
      (rows, total) => {
        crawl.add(rows);
        onRead(crawl.rows, total);
      },
      undefined,
      REPORT_ROW_MEMBERS,
    );
  }
  return crawl;
}

// The most characters of escaped document one request carries: at three bytes a character at
// worst, 12 MiB, within the web service's 20 MiB a request.
export const REPORT_UPLOAD_CHARS = 4 * 1024 * 1024;

// A piece longer than `size` in pieces of at most `size`, never cutting a surrogate pair.
function cutText(text: string, size: number): string[] {
  if (text.length <= size) return [text];
  const out: string[] = [];
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + size);
    const next = text.charCodeAt(end);
    if (end < text.length && next >= 0xdc00 && next <= 0xdfff) end -= 1;
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

// The document's text escaped as JSON.stringify escapes it inside a string (without the quotes),
// as Blobs of at most `most` characters each, in order. The pieces are escaped a few at a time
// with the page's thread given back between them (through a message: a timer may be held back
// for a second or more in a window the browser does not show): a large crawl's report is tens of
// megabytes, whose escaping in one piece held the page for a fifth of a second. Blobs, not
// strings, are sent: fetch() encodes and copies a string body in one task of its own.
export async function escapedContent(pieces: readonly string[], most = REPORT_UPLOAD_CHARS): Promise<Blob[]> {
  const groups: Blob[] = [];
  let group: Blob[] = [];
  let groupChars = 0;
  let batch: string[] = [];
  const closeBatch = () => {
    if (batch.length > 0) group.push(new Blob(batch));
    batch = [];
  };
  let since = performance.now();
  for (const piece of pieces) {
    // Escaping makes a character at most six.
    for (const part of cutText(piece, Math.max(2, Math.floor(most / 6)))) {
      const escaped = JSON.stringify(part).slice(1, -1);
      if (groupChars > 0 && groupChars + escaped.length > most) {
        closeBatch();
        groups.push(new Blob(group));
        group = [];
        groupChars = 0;
      }
      batch.push(escaped);
      groupChars += escaped.length;
      if (performance.now() - since > SLICE_MS) {
        closeBatch();
        await nextTask();
        since = performance.now();
      }
    }
  }
  closeBatch();
  groups.push(new Blob(group));
  return groups;
}

const jsonBlob = (parts: BlobPart[]) => new Blob(parts, { type: "application/json" });

// Stores the report: in one POST /reports when its document fits one request (the body
// JSON.stringify({ projectId, name, content }) makes), else sent in pieces to an upload that
// POST /reports then stores whole. A report lists every flagged page of the crawl, so on a large
// crawl its document grows past what one request may carry.
export async function storeReport(
  projectId: number,
  name: string,
  pieces: readonly string[],
  most = REPORT_UPLOAD_CHARS,
  onSent: (sent: number, total: number) => void = () => undefined,
): Promise<void> {
  const content = await escapedContent(pieces, most);
  const [first, ...rest] = content;
  const head = `{"projectId":${JSON.stringify(projectId)},"name":${JSON.stringify(name)}`;
  if (!first || rest.length === 0) {
    await apiRequest("/reports", { method: "POST", body: jsonBlob([head, ',"content":"', ...content, '"}']) });
    return;
  }
  const piece = (blob: Blob) => jsonBlob(['{"content":"', blob, '"}']);
  onSent(0, content.length);
  const opened = await apiRequest<{ uploadId?: unknown }>("/reports/uploads", { method: "POST", body: piece(first) });
  const uploadId = opened && typeof opened === "object" ? opened.uploadId : undefined;
  if (typeof uploadId !== "number") throw new Error("The web service did not accept the report's upload.");
  for (const [i, blob] of rest.entries()) {
    onSent(i + 1, content.length);
    await apiRequest(`/reports/uploads/${uploadId}`, { method: "POST", body: piece(blob) });
  }
  await apiRequest("/reports", { method: "POST", body: JSON.stringify({ projectId, name, uploadId }) });
}

// A refusal for size is the report's size, whatever the service's own words are.
function generationFailure(reason: unknown): string {
  if (reason instanceof ApiError && reason.status === 413) {
    return `The report is too large for the web service to store (${reason.message}).`;
  }
  return messageOf(reason);
}

export function ReportsView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [reports, setReports] = useState<StoredReport[]>([]);
  const [projectId, setProjectId] = useState("");
  const [message, setMessage] = useState("");
  const [preview, setPreview] = useState<StoredReport | null>(null);
  const [generating, setGenerating] = useState(false);
  const mounted = useRef(true);

  const reload = useCallback(async (id: string) => {
    if (!id) {
      setReports([]);
      return;
    }
    const list = await apiRequest<unknown>(`/reports?projectId=${encodeURIComponent(id)}`);
    if (mounted.current) setReports((Array.isArray(list) ? list : []).map(reportOf));
  }, []);

  useEffect(() => {
    mounted.current = true;
    invoke("load_selected_project", {})
      .then(async (selected) => {
        const id = typeof selected === "string" ? selected : "";
        if (!mounted.current) return;
        setProjectId(id);
        await reload(id);
      })
      .catch((reason: unknown) => {
        if (mounted.current) setMessage(messageOf(reason));
      });
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  async function generate() {
    setGenerating(true);
    setMessage("");
    try {
      const selected = await invoke("load_selected_project", {});
      const id = typeof selected === "string" ? selected : "";
      if (!id) {
        setMessage("Select a project first.");
        return;
      }
      // A crawl of more than one page takes a while to read and send: the message line says how
      // far it is until the outcome replaces it.
      const say = (text: string) => mounted.current && setMessage(text);
      const [crawl, visibility, experiments, monitors] = await Promise.all([
        newestCrawlEvidence(id, (read, total) => {
          if (total > CRAWL_PAGE_ROWS && read < total) say(`Reading the crawl… ${read.toLocaleString()} of ${total.toLocaleString()} rows`);
        }),
        evidence(`/visibility/results?projectId=${id}`),
        evidence(`/experiments?projectId=${id}`),
        monitorEvidence(id),
      ]);
      if (crawl.rows === 0) {
        setMessage("Run a crawl first.");
        return;
      }
      const now = new Date();
      const name = `SEO Evidence Report — ${now.toLocaleDateString()}`;
      const pieces = reportDocumentPieces(crawl, {
        name,
        generatedAt: now,
        visibility: visibilityOf(visibility),
        experiments: experimentsOf(experiments),
        monitors,
      });
      await storeReport(Number(id), name, pieces, REPORT_UPLOAD_CHARS, (sent, total) =>
        say(`Sending the report… part ${sent + 1} of ${total}`),
      );
      say("");
      await reload(id);
      if (mounted.current) setMessage("Evidence report generated. You can now open or download it.");
    } catch (reason) {
      if (mounted.current) setMessage(generationFailure(reason));
    } finally {
      if (mounted.current) setGenerating(false);
    }
  }

  async function open(report: StoredReport) {
    try {
      const whole = await withDocument(report);
      if (!mounted.current) return;
      if (!whole.content) setMessage(LEGACY_MESSAGE);
      else setPreview(whole);
    } catch (reason) {
      if (mounted.current) setMessage(messageOf(reason));
    }
  }

  async function download(report: StoredReport) {
    try {
      const whole = await withDocument(report);
      if (!whole.content) {
        setMessage(LEGACY_MESSAGE);
        return;
      }
      await exportFile(whole.projectId ?? projectId, `velmora-seo-report-${whole.id}.html`, whole.content);
    } catch (reason) {
      if (mounted.current) setMessage(messageOf(reason));
    }
  }

  async function remove(report: StoredReport) {
    if (!window.confirm(`Delete “${report.name}”?`)) return;
    try {
      await apiRequest(`/reports/${encodeURIComponent(String(report.id))}`, { method: "DELETE" });
      setPreview((current) => (current && String(current.id) === String(report.id) ? null : current));
      await reload(projectId);
    } catch (reason) {
      if (mounted.current) setMessage(messageOf(reason));
    }
  }

  const columns: TableColumn<StoredReport>[] = [
    {
      id: "name",
      label: "Report",
      width: "52%",
      sortValue: (r) => r.name.toLowerCase(),
      render: (r) => (
        <span className="report-name">
          <FileText size={16} aria-hidden="true" />
          <strong>{r.name}</strong>
        </span>
      ),
    },
    {
      id: "status",
      label: "Status",
      width: "13%",
      sortValue: (r) => r.status.toLowerCase(),
      render: (r) => <span className="report-status">{r.status}</span>,
    },
    {
      id: "created",
      label: "Created",
      width: "22%",
      sortValue: (r) => Date.parse(r.createdAt) || 0,
      render: (r) => <time dateTime={r.createdAt}>{formatDateTime(r.createdAt)}</time>,
    },
    {
      id: "actions",
      label: "Actions",
      width: "13%",
      render: (r) => (
        <span className="report-actions">
          <IconButton label={`Open ${r.name}`} icon={<Eye size={16} />} onClick={() => void open(r)} />
          <IconButton label={`Download ${r.name}`} icon={<Download size={16} />} onClick={() => void download(r)} />
          <IconButton label={`Delete ${r.name}`} icon={<Trash2 size={16} />} variant="danger" onClick={() => void remove(r)} />
        </span>
      ),
    },
  ];

  return (
    <div className="reports-view">
      <PageHeader
        kicker="VERIFIED REPORTING"
        title="Reports"
        description={projectId ? "Reports generated for the currently selected project." : "Select a project to view its reports."}
        action={
          <div className="view-links">
            <ViewLink view="Monitoring" navigate={navigate} label="Technical monitors: open Technical Monitoring">
              Technical monitors
            </ViewLink>
            <button type="button" className="button-primary" disabled={generating || !projectId} onClick={() => void generate()}>
              <FileText size={16} aria-hidden="true" />
              {generating ? "Generating…" : "Generate report"}
            </button>
          </div>
        }
      />
      {message && <p className="integration-message">{message}</p>}
      <DataTable
        title="Project reports"
        subtitle={`${reports.length} ${reports.length === 1 ? "report" : "reports"}`}
        rows={reports}
        columns={columns}
        rowKey={(r) => String(r.id)}
        searchableText={(r) => `${r.name} ${r.status}`}
        searchPlaceholder="Search reports…"
        pageSizes={[5, 10, 20, 50]}
        initialSort={{ id: "created", direction: "desc" }}
        empty={
          <div className="reports-empty">
            <FileText size={22} aria-hidden="true" />
            <strong>{projectId ? "No matching reports" : "Select a project"}</strong>
            <span>{projectId ? "Generate a report or change the search phrase." : "Reports are separated by project."}</span>
          </div>
        }
      />
      {preview && <ReportPreview report={preview} close={() => setPreview(null)} download={() => void download(preview)} />}
    </div>
  );
}

function ReportPreview({ report, close, download }: { report: StoredReport; close: () => void; download: () => void }) {
  useEscape(close);
  return (
    <div className="report-preview-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="report-preview" role="dialog" aria-modal="true" aria-label={report.name}>
        <div className="report-preview-bar">
          <strong>{report.name}</strong>
          <button type="button" className="button-secondary" onClick={download}>
            <Download size={16} aria-hidden="true" />
            Download
          </button>
          <IconButton label="Close report" icon={<X size={16} />} onClick={close} />
        </div>
        {/* An empty sandbox: the document is shown, but no script in it runs and it reaches
            nothing of this window. */}
        <iframe title={report.name} sandbox="" srcDoc={report.content ?? ""} />
      </div>
    </div>
  );
}
