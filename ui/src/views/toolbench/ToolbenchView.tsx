// SEO Toolbench: six tools in tabs over one shared URL list and the newest crawl. List Mode and
// Extraction inspect each URL through the core one after another; the other tabs work on data
// already in the page and download through the browser.
import { AlertTriangle, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke, messageOf, type CrawlRow } from "../../core/commands";
import { newestCrawlId, readCrawlPages } from "../../data/crawlPages";
import { loadSelectedProject } from "../../data/requestCache";
import { siteAccess } from "../../data/siteAccess";
import { ExportMenu } from "../../export/ExportMenu";
import { exportFile } from "../../export/exportFile";
import { buildExportTable, type ExportFormat } from "../../export/exportTable";
import { showNotice } from "../../frame/notices";
import { PageHeader, Select } from "../../kit";
import { apiRequest } from "../../service/api";
import {
  EXPRESSION_LABEL,
  EXPRESSION_PLACEHOLDER,
  HOVER_CLASS,
  MODE_OPTIONS,
  failedResult,
  isMode,
  pickerPreview,
  resultOf,
  selectorFor,
  urlLines,
  validateExpression,
  type ExtractionMode,
  type InspectionResult,
} from "./extraction";
import { GraphTab, type GraphSettings } from "./GraphTab";
import { addRows, emptyCrawlGraph, pooled, type CrawlGraph, type TextPool } from "./graph";
import { LogsTab, MigrationTab, SitemapTab } from "./ToolTabs";
import "./toolbench.css";

type Tab = "list" | "migration" | "sitemap" | "extract" | "graph" | "logs";
const TABS: { id: Tab; label: string }[] = [
  { id: "list", label: "List Mode" },
  { id: "migration", label: "Migration" },
  { id: "sitemap", label: "Sitemap" },
  { id: "extract", label: "Extraction" },
  { id: "graph", label: "Crawl Graph" },
  { id: "logs", label: "Log Analyzer" },
];

interface Schema {
  id: string;
  name: string;
  mode: ExtractionMode;
  expression: string;
}

function schemasOf(answer: unknown): Schema[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((record: unknown) => {
    if (typeof record !== "object" || record === null) return [];
    const r = record as Record<string, unknown>;
    if (r.id === undefined || !isMode(r.mode)) return [];
    return [{ id: String(r.id), name: String(r.name ?? ""), mode: r.mode, expression: String(r.expression ?? "") }];
  });
}

// The members the graph, Migration and Sitemap read of a row; the crawl is read with these alone.
const ROW_MEMBERS = ["url", "title", "status", "contentType", "canonical", "depth", "inlinks", "indexability", "outgoingUrls"];

// What Migration and Sitemap keep of a row once the graph has taken its page; a canonical that
// is the row's own URL is kept as that one string, the few content types and indexabilities as
// one string each.
function toolRow(row: CrawlRow, pool: TextPool): CrawlRow {
  const canonical = row.canonical === row.url ? row.url : row.canonical;
  const contentType = typeof row.contentType === "string" ? pooled(pool, row.contentType) : row.contentType;
  const indexability = typeof row.indexability === "string" ? pooled(pool, row.indexability) : row.indexability;
  return { url: row.url, status: row.status, canonical, contentType, indexability };
}

// The project's newest crawl, read a page at a time in crawl order; each page is folded into the
// crawl graph as it arrives, so no step works on the whole crawl.
async function newestCrawlRows(projectId: string, current: () => boolean): Promise<{ rows: CrawlRow[]; graph: CrawlGraph }> {
  const crawlId = await newestCrawlId(projectId);
  const graph = emptyCrawlGraph();
  const rows: CrawlRow[] = [];
  if (!crawlId) return { rows, graph };
  await readCrawlPages(
    crawlId,
    (batch) => {
      for (const row of batch) rows.push(toolRow(row, graph.pool));
      addRows(graph, batch);
    },
    current,
    ROW_MEMBERS,
  );
  return { rows, graph };
}

// A failed service request reads "ApiError: <message>", an unreachable one "Error: <message>".
const errorText = (reason: unknown): string => (typeof reason === "string" ? reason : String(reason));

export function ToolbenchView() {
  const [tab, setTab] = useState<Tab>("list");
  const [rows, setRows] = useState<CrawlRow[]>([]);
  const [crawlGraph, setCrawlGraph] = useState<CrawlGraph>(emptyCrawlGraph);
  const [urlText, setUrlText] = useState("");
  const [expression, setExpression] = useState("title");
  const [mode, setMode] = useState<ExtractionMode>("css");
  const [results, setResults] = useState<InspectionResult[]>([]);
  const [inspecting, setInspecting] = useState(false);
  const [message, setMessage] = useState("");
  const [projectId, setProjectId] = useState("");
  const [schemas, setSchemas] = useState<Schema[]>([]);
  const [schemaName, setSchemaName] = useState("");
  const [schemaId, setSchemaId] = useState("");
  const [previewHtml, setPreviewHtml] = useState("");
  const [screenshot, setScreenshot] = useState("");
  const [picking, setPicking] = useState(false);
  const [logText, setLogText] = useState("");
  const [graph, setGraph] = useState<GraphSettings>({ filter: "", layout: "crawl-depth", colourMode: "status", nodeLimit: "500", selectedUrl: "" });
  const frame = useRef<HTMLIFrameElement>(null);

  const loadSchemas = async (id: string) => setSchemas(schemasOf(await apiRequest(`/extraction-schemas?projectId=${encodeURIComponent(id)}`)));

  useEffect(() => {
    let current = true;
    const open = async () => {
      const selected = await loadSelectedProject();
      if (!current) return;
      setProjectId(selected);
      if (!selected) return;
      const [crawl, list] = await Promise.all([
        newestCrawlRows(selected, () => current),
        apiRequest(`/extraction-schemas?projectId=${encodeURIComponent(selected)}`),
      ]);
      if (!current) return;
      setRows(crawl.rows);
      setCrawlGraph(crawl.graph);
      setSchemas(schemasOf(list));
    };
    open().catch((reason: unknown) => {
      if (current) setMessage(errorText(reason));
    });
    return () => {
      current = false;
    };
  }, []);

  const validation = useMemo(() => validateExpression(mode, expression), [mode, expression]);
  const urls = urlLines(urlText);

  const inspect = async () => {
    if (inspecting || urls.length === 0 || (tab === "extract" && validation)) return;
    setInspecting(true);
    setMessage("");
    setResults([]);
    const done: InspectionResult[] = [];
    try {
      const access = await siteAccess(projectId);
      // Strictly one after another: a thousand URLs must not become a thousand open fetches.
      for (const url of urls) {
        try {
          const inspection = await invoke("inspect_url_html", {
            url,
            renderJavascript: mode === "javascript",
            extractionScript: mode === "javascript" ? expression : null,
            ...access,
          });
          done.push(resultOf(url, mode, expression, inspection));
        } catch (reason) {
          done.push(failedResult(url, messageOf(reason)));
        }
        setResults([...done]);
      }
    } finally {
      setInspecting(false);
    }
  };

  const exportResults = (format: ExportFormat) => {
    const table = buildExportTable(
      "Custom extraction",
      ["Input URL", "Status", "Final URL", "Title", "Canonical", "Extracted value"],
      results.map((r) => [r.url, r.status, r.finalUrl, r.title, r.canonical, r.value]),
      format,
    );
    exportFile(projectId, `custom-extraction.${table.extension}`, table.content).catch((reason: unknown) => showNotice(messageOf(reason), "error"));
  };

  const chooseSchema = (id: string) => {
    const schema = schemas.find((s) => s.id === id);
    if (!schema) return;
    setSchemaId(id);
    setSchemaName(schema.name);
    setMode(schema.mode);
    setExpression(schema.expression);
  };

  const saveSchema = async () => {
    if (!projectId) {
      setMessage("Select a project before saving an extraction schema.");
      return;
    }
    const name = schemaName.trim();
    if (!name || validation) return;
    try {
      const saved = await apiRequest<{ id?: unknown }>("/extraction-schemas", {
        method: "POST",
        body: JSON.stringify({ projectId: Number(projectId), name, mode, expression }),
      });
      await loadSchemas(projectId);
      setSchemaId(saved?.id === undefined ? "" : String(saved.id));
      setMessage("");
    } catch (reason) {
      setMessage(errorText(reason));
    }
  };

  const deleteSchema = async () => {
    if (!schemaId) return;
    try {
      await apiRequest(`/extraction-schemas/${encodeURIComponent(schemaId)}`, { method: "DELETE" });
      await loadSchemas(projectId);
      setSchemaId("");
      setSchemaName("");
    } catch (reason) {
      setMessage(errorText(reason));
    }
  };

  const openPicker = async () => {
    const url = urlLines(urlText, 1)[0];
    if (!url) {
      setMessage("Enter at least one URL for the visual picker.");
      return;
    }
    setPicking(true);
    setMessage("");
    setPreviewHtml("");
    setScreenshot("");
    try {
      const access = await siteAccess(projectId);
      const [inspection, shot] = await Promise.all([
        invoke("inspect_url_html", { url, renderJavascript: true, extractionScript: null, ...access }),
        invoke("capture_url_screenshot", { url, ...access }),
      ]);
      setPreviewHtml(pickerPreview(inspection));
      setScreenshot(typeof shot === "string" ? shot : "");
    } catch (reason) {
      setMessage(messageOf(reason));
    } finally {
      setPicking(false);
    }
  };

  // The preview has no scripts of its own; the listeners live here and reach its document
  // because the frame keeps the interface's origin.
  const onPreviewLoad = () => {
    const doc = frame.current?.contentDocument;
    if (!doc) return;
    doc.addEventListener("mouseover", (event) => {
      for (const element of doc.querySelectorAll(`.${HOVER_CLASS}`)) element.classList.remove(HOVER_CLASS);
      if (event.target instanceof doc.defaultView!.Element) event.target.classList.add(HOVER_CLASS);
    });
    doc.addEventListener(
      "click",
      (event) => {
        event.preventDefault();
        event.stopPropagation();
        if (!(event.target instanceof doc.defaultView!.Element)) return;
        setMode("css");
        setExpression(selectorFor(event.target));
      },
      true,
    );
  };

  const downloadScreenshot = () => {
    const link = document.createElement("a");
    link.href = screenshot;
    link.download = "rendered-page.png";
    document.body.append(link);
    link.click();
    link.remove();
  };

  const extracting = tab === "extract";
  return (
    <div className="toolbench-view">
      <PageHeader
        kicker="ADVANCED OPERATIONS"
        title="SEO Toolbench"
        description="List and migration audits, extraction, sitemap generation, crawl graph and server-log analysis."
      />
      {message && (
        <p className="toolbench-error" role="alert">
          <AlertTriangle size={16} aria-hidden="true" /> {message}
        </p>
      )}
      <div className="toolbench-tabs" role="tablist" aria-label="Toolbench tools">
        {TABS.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.id}
            aria-selected={tab === t.id}
            className={`toolbench-tab${tab === t.id ? " active" : ""}`}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>

      {(tab === "list" || extracting) && (
        <section className="panel toolbench-panel">
          <h2>{extracting ? "Custom CSS, XPath & regex extraction" : "Audit an explicit URL list"}</h2>
          <label className="field toolbench-field">
            <span>URLs, one per line</span>
            <textarea className="input textarea" rows={8} value={urlText} placeholder="https://example.com/page" onChange={(e) => setUrlText(e.target.value)} />
          </label>
          {extracting && (
            <>
              <div className="toolbench-schema-bar">
                <label className="field toolbench-field">
                  <span>Saved project schema</span>
                  <Select
                    ariaLabel="Saved extraction schema"
                    placeholder="Choose a reusable schema"
                    value={schemaId}
                    options={schemas.map((s) => ({ value: s.id, label: `${s.name} · ${s.mode.toUpperCase()}` }))}
                    onChange={chooseSchema}
                  />
                </label>
                <label className="field toolbench-field">
                  <span>Schema name</span>
                  <input className="input" maxLength={120} placeholder="Product price" value={schemaName} onChange={(e) => setSchemaName(e.target.value)} />
                </label>
                <button type="button" className="button-secondary" disabled={!projectId || !schemaName.trim() || validation !== ""} onClick={() => void saveSchema()}>
                  Save schema
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label="Delete extraction schema"
                  title="Delete extraction schema"
                  disabled={!schemaId}
                  onClick={() => void deleteSchema()}
                >
                  <Trash2 size={16} aria-hidden="true" />
                </button>
              </div>
              <div className="toolbench-expression">
                <label className="field toolbench-field">
                  <span>Extraction type</span>
                  <Select ariaLabel="Extraction type" value={mode} options={MODE_OPTIONS} onChange={(v) => isMode(v) && setMode(v)} />
                </label>
                <label className="field toolbench-field toolbench-expression-field">
                  <span>{EXPRESSION_LABEL[mode]}</span>
                  {mode === "javascript" ? (
                    <textarea className="input textarea" rows={6} spellCheck={false} placeholder={EXPRESSION_PLACEHOLDER[mode]} value={expression} onChange={(e) => setExpression(e.target.value)} />
                  ) : (
                    <input className="input" placeholder={EXPRESSION_PLACEHOLDER[mode]} value={expression} onChange={(e) => setExpression(e.target.value)} />
                  )}
                </label>
              </div>
              {validation && <p className="toolbench-validation">{validation}</p>}
              <div className="toolbench-actions">
                <button type="button" className="button-secondary" disabled={picking || urls.length === 0} onClick={() => void openPicker()}>
                  {picking ? "Rendering preview…" : "Open visual CSS picker"}
                </button>
                {screenshot && (
                  <button type="button" className="button-secondary" onClick={downloadScreenshot}>
                    Export screenshot PNG
                  </button>
                )}
              </div>
              {previewHtml && (
                <div className="toolbench-picker">
                  <div>
                    <h3>Rendered screenshot</h3>
                    {screenshot && <img src={screenshot} alt="Rendered page screenshot" />}
                  </div>
                  <div>
                    <h3>Pick an element</h3>
                    <iframe ref={frame} title="Visual CSS selector picker" sandbox="allow-same-origin" srcDoc={previewHtml} onLoad={onPreviewLoad} />
                    <p className="toolbench-hint">
                      Click an element to place its generated selector in the CSS field. Scripts, forms and embedded frames are removed from this preview.
                    </p>
                  </div>
                </div>
              )}
            </>
          )}
          <div className="toolbench-actions">
            <button type="button" className="button-primary" disabled={inspecting || urls.length === 0 || (extracting && validation !== "")} onClick={() => void inspect()}>
              {inspecting ? `Processing ${results.length}…` : "Inspect URLs"}
            </button>
            {results.length > 0 && <ExportMenu onExport={exportResults} />}
          </div>
          {results.length > 0 && (
            <div className="toolbench-table-wrap">
              <table className="toolbench-table">
                <thead>
                  <tr>
                    <th>Input URL</th>
                    <th>Status</th>
                    <th>Final URL</th>
                    <th>Title</th>
                    <th>Canonical</th>
                    <th>{extracting ? expression : "Redirect hops"}</th>
                  </tr>
                </thead>
                <tbody>
                  {results.map((r, i) => (
                    <tr key={`${i}:${r.url}`}>
                      <td>{r.url}</td>
                      <td>{r.status}</td>
                      <td>{r.finalUrl}</td>
                      <td>{r.title}</td>
                      <td>{r.canonical}</td>
                      <td>{extracting ? r.value : r.redirects}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </section>
      )}
      {tab === "migration" && <MigrationTab urlText={urlText} setUrlText={setUrlText} rows={rows} />}
      {tab === "sitemap" && <SitemapTab rows={rows} />}
      {tab === "graph" && <GraphTab graph={crawlGraph} settings={graph} onChange={(next) => setGraph((g) => ({ ...g, ...next }))} />}
      {tab === "logs" && <LogsTab logText={logText} setLogText={setLogText} />}
    </div>
  );
}
