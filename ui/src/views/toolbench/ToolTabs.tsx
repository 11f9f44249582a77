// The Migration, Sitemap and Log Analyzer tabs.
import { useMemo } from "react";
import type { CrawlRow } from "../../core/commands";
import { analyzeLog, browserDownload, migrationCsv, migrationPairs, sitemapRows, sitemapXml } from "./tools";

export function MigrationTab({ urlText, setUrlText, rows }: { urlText: string; setUrlText: (text: string) => void; rows: readonly CrawlRow[] }) {
  const pairs = useMemo(() => migrationPairs(urlText, rows), [urlText, rows]);
  return (
    <section className="panel toolbench-panel" aria-label="Migration">
      <h2>Old-to-new URL migration map</h2>
      <p className="toolbench-hint">Paste old URLs in the intended order. They are paired with the latest crawl for redirect/canonical review.</p>
      <textarea
        className="input textarea"
        rows={9}
        aria-label="Old URLs"
        placeholder="Old URLs, one per line"
        value={urlText}
        onChange={(e) => setUrlText(e.target.value)}
      />
      <div className="toolbench-actions">
        <button type="button" className="button-secondary" onClick={() => browserDownload(migrationCsv(pairs), "migration-map.csv", "text/csv")}>
          Export map
        </button>
      </div>
      <div className="toolbench-table-wrap">
        <table className="toolbench-table">
          <thead>
            <tr>
              <th>Old URL</th>
              <th>New URL</th>
              <th>Status</th>
              <th>Canonical</th>
            </tr>
          </thead>
          <tbody>
            {pairs.map((p, i) => (
              <tr key={`${i}:${p.old}`}>
                <td>{p.old}</td>
                <td>{p.next || "Unmapped"}</td>
                <td>{p.status || "—"}</td>
                <td>{p.canonical || "Missing"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export function SitemapTab({ rows }: { rows: readonly CrawlRow[] }) {
  const eligible = useMemo(() => sitemapRows(rows).length, [rows]);
  const xml = useMemo(() => sitemapXml(rows), [rows]);
  return (
    <section className="panel toolbench-panel" aria-label="Sitemap">
      <div className="toolbench-panel-head">
        <h2>XML sitemap generator</h2>
        <span>{eligible} eligible URLs</span>
      </div>
      <div className="toolbench-actions">
        <button type="button" className="button-secondary" onClick={() => browserDownload(xml, "sitemap.xml", "application/xml")}>
          Download XML
        </button>
      </div>
      <pre className="toolbench-pre" aria-label="Sitemap XML">
        {xml}
      </pre>
    </section>
  );
}

export function LogsTab({ logText, setLogText }: { logText: string; setLogText: (text: string) => void }) {
  const summary = useMemo(() => analyzeLog(logText), [logText]);
  const figures: [number, string][] = [
    [summary.requests, "requests"],
    [summary.botHits, "search bot hits"],
    [summary.googlebotHits, "Googlebot hits"],
    [summary.errors, "4xx/5xx responses"],
  ];
  return (
    <section className="panel toolbench-panel" aria-label="Log Analyzer">
      <h2>Server log analyzer</h2>
      <p className="toolbench-hint">Paste Apache/Nginx combined logs. Processing stays local.</p>
      <textarea
        className="input textarea"
        rows={12}
        aria-label="Server log lines"
        placeholder={'127.0.0.1 - - [date] "GET /page HTTP/1.1" 200 123 "-" "Googlebot/2.1"'}
        value={logText}
        onChange={(e) => setLogText(e.target.value)}
      />
      <div className="toolbench-figures">
        {figures.map(([value, label]) => (
          <div key={label} className="toolbench-figure">
            <strong>{value}</strong>
            <span>{label}</span>
          </div>
        ))}
      </div>
      <div className="toolbench-bot-lines">
        {summary.botLines.map((line, i) => (
          <code key={i}>{line}</code>
        ))}
      </div>
    </section>
  );
}
