// The side panel for one crawled URL: the stored evidence, and the live source, rendered HTML
// and redirect chain fetched afresh each time the panel opens on an address.
import { ExternalLink, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke, type HtmlInspection, type JsonRecord } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { useEscape } from "../../kit";
import { richResultsUrl, rowIssues, schemaValidatorUrl, type IncomingLinks } from "./inspector";
import { siteAccess } from "../../data/siteAccess";

const MODEL = "Transfer only: 0.81 kWh/GB × 442 gCO2e/kWh; not a measured footprint";
const LIST_LIMIT = 50;

type Tab = "details" | "source" | "rendered";

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function Section({ heading, rows, note }: { heading: string; rows: [string, string][]; note?: string }) {
  return (
    <section className="inspector-section">
      <h3>{heading}</h3>
      {note !== undefined ? (
        <p>{note}</p>
      ) : rows.length === 0 ? (
        <p>None</p>
      ) : (
        <dl>
          {rows.map(([label, value], i) => (
            <div key={i}>
              <dt>{label}</dt>
              <dd>
                <code>{value === "" ? "—" : value}</code>
              </dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}

// While the crawl's rows are read: how far (a large crawl takes a while); or the failure.
function incomingNote(incoming: Incoming): string | undefined {
  if (incoming === null) return "Reading the crawl's rows…";
  if ("error" in incoming) return incoming.error;
  if ("read" in incoming) return `Reading the crawl's rows… ${incoming.read.toLocaleString()} of ${incoming.total.toLocaleString()}`;
  return undefined;
}

interface Props {
  row: JsonRecord;
  // The project whose crawl is shown: the live fetch reaches its allowed local site too.
  projectId: string;
  // The links to the address among the rows of the crawl on screen, the first `keep` of them
  // named, read while `current` holds; `progress` hears how far the reading is.
  loadIncoming: (
    url: string,
    keep: number,
    progress: (read: number, total: number) => void,
    current: () => boolean,
  ) => Promise<IncomingLinks>;
  close: () => void;
}

type Incoming = { found: IncomingLinks } | { error: string } | { read: number; total: number } | null;

export function CrawlInspector({ row, projectId, loadIncoming, close }: Props) {
  const url = str(row.url);
  const [answer, setAnswer] = useState<HtmlInspection | null>(null);
  const [incoming, setIncoming] = useState<Incoming>(null);
  const [tab, setTab] = useState<Tab>("details");
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  useEscape(close);
  const panel = useRef<HTMLElement>(null);

  // The panel opens over the page at the end of the document: the focus moves into it, so Tab
  // continues where the eye is, and goes back to the row's table when it closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    let current = true;
    setAnswer(null);
    setLoading(true);
    setError("");
    siteAccess(projectId)
      .then((access) => invoke("inspect_url_html", { url, renderJavascript: true, ...access }))
      .then((result) => current && setAnswer(result))
      .catch((reason: unknown) => current && setError(messageOf(reason)))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [url, projectId]);

  useEffect(() => {
    let current = true;
    setIncoming(null);
    loadIncoming(url, LIST_LIMIT, (read, total) => setIncoming({ read, total }), () => current)
      .then((found) => current && setIncoming({ found }))
      .catch((reason: unknown) => current && setIncoming({ error: messageOf(reason) }));
    return () => {
      current = false;
    };
  }, [url, loadIncoming]);

  const issues = useMemo(() => rowIssues(row), [row]);
  const outgoing = Array.isArray(row.outgoingUrls) ? row.outgoingUrls.map(String) : [];
  const chain = Array.isArray(answer?.redirectChain) ? answer.redirectChain : [];
  // The chain ends with the answer itself; only the hops before it are redirects.
  const redirects = chain.filter((hop) => num(hop.status) >= 300 && num(hop.status) < 400).length;
  const headers = Array.isArray(answer?.responseHeaders) ? answer.responseHeaders : [];
  const found = incoming !== null && "found" in incoming ? incoming.found : null;
  const status = num(row.status);

  return (
    <div className="url-inspector-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <aside ref={panel} className="url-inspector" role="dialog" aria-label="URL detail inspector" tabIndex={-1}>
        <button type="button" className="modal-close" aria-label="Close" onClick={close}>
          <X size={16} />
        </button>
        <div className="inspector-kicker">URL DETAIL INSPECTOR</div>
        <h2>{str(row.title) || url}</h2>
        <a href={url} target="_blank" rel="noreferrer noopener">
          {url} <ExternalLink size={13} />
        </a>
        <div className="inspector-validation-actions">
          <a href={richResultsUrl(url)} target="_blank" rel="noreferrer noopener">Google Rich Results Test</a>
          <a href={schemaValidatorUrl(url)} target="_blank" rel="noreferrer noopener">Schema.org Validator</a>
          <small>Local checks detect markup defects; Google remains the authority for current rich-result eligibility and policy.</small>
        </div>
        <div className="tabs inspector-tabs" role="tablist">
          {(
            [
              ["details", "Details"],
              ["source", "Source HTML"],
              ["rendered", "Rendered HTML"],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "tab active" : "tab"} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {loading && <p className="inspector-loading">Fetching live HTML and redirect chain…</p>}
        {error !== "" && <p className="crawl-error">{error}</p>}
        {tab === "source" && <pre className="html-source">{str(answer?.sourceHtml)}</pre>}
        {tab === "rendered" && <pre className="html-source">{str(answer?.renderedHtml)}</pre>}
        {tab === "details" && (
          <>
            <div className="inspector-metrics">
              <div><span>Status</span><strong>{status === 0 ? "Error" : status}</strong></div>
              <div><span>Indexability</span><strong>{str(row.indexability)}</strong></div>
              <div><span>Depth</span><strong>{num(row.depth)}</strong></div>
              <div><span>Response</span><strong>{`${num(row.responseTimeMs)} ms`}</strong></div>
            </div>
            <Section
              heading="Delivery evidence"
              rows={[
                ["Detected CDN", str(row.cdnProvider) || "No recognized CDN header"],
                ["Transferred document", `${num(row.sizeBytes)} bytes`],
                ["Estimated transfer emissions", `${num(row.carbonEstimateGrams).toFixed(4)} gCO2e`],
                ["Estimation model", MODEL],
              ]}
            />
            <Section
              heading="Search metadata"
              rows={[
                ["Title", str(row.title)],
                ["Description", str(row.description)],
                ["H1", str(row.h1)],
                ["H2", str(row.h2)],
                ["Canonical", str(row.canonical)],
                ["Robots", [str(row.robots), str(row.xRobotsTag)].filter((t) => t !== "").join(" · ")],
              ]}
            />
            <Section
              heading={`Redirect chain (${redirects})`}
              note={answer && redirects === 0 ? "No redirect: the address answered directly." : undefined}
              rows={chain.map((hop, i) => [
                `Hop ${i + 1}`,
                `${num(hop.status)} · ${str(hop.url)}${hop.location ? ` → ${hop.location}` : ""}`,
              ])}
            />
            <Section
              heading={`Response headers (${headers.length})`}
              rows={headers.map((h) => [str(h.name), str(h.value)])}
            />
            <Section heading={`Issues (${issues.length})`} rows={issues.map((issue, i) => [`Issue ${i + 1}`, issue])} />
            <Section
              heading={found ? `Incoming links (${found.count})` : "Incoming links"}
              rows={found ? found.from.map((from) => ["From", from]) : []}
              note={incomingNote(incoming)}
            />
            <Section
              heading={`Outgoing links (${outgoing.length})`}
              rows={outgoing.slice(0, LIST_LIMIT).map((u) => ["To", u])}
            />
          </>
        )}
      </aside>
    </div>
  );
}
