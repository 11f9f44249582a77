// Cluster Lab: the live top 10 of each pasted keyword, fetched one keyword at a time, grouped by
// shared ranking URLs. Regrouping at another threshold costs no request; the last run is kept
// locally and is also the SERP evidence of the site strategy.
import { HelpCircle, Search } from "lucide-react";
import { useMemo, useState } from "react";
import { messageOf } from "../../core/commands";
import { loadSelectedProject } from "../../data/requestCache";
import { readJson, writeText } from "../../data/storage";
import { SERP_CLUSTERS_KEY } from "../../data/strategyKeys";
import { ExportMenu } from "../../export/ExportMenu";
import { exportFile } from "../../export/exportFile";
import { buildExportTable, type ExportFormat } from "../../export/exportTable";
import { showNotice } from "../../frame/notices";
import { Button, Modal, PageHeader, TextArea } from "../../kit";
import { ApiError, apiRequest } from "../../service/api";
import { clusterResults, exportRows, keywordIntent, memberOverlap, parseKeywords, resultUrls, storedResults, type SerpClusterResult } from "./clusterLab";
import "./cluster-lab.css";

const SEARCH_NOT_SET_UP = "Live SERPs need a search-results provider: set one up in Settings → Integrations.";

function failureText(reason: unknown): string {
  if (reason instanceof ApiError && reason.status === 404) return SEARCH_NOT_SET_UP;
  if (reason instanceof Error) return reason.message;
  return messageOf(reason);
}

export function ClusterLabView() {
  const [text, setText] = useState("");
  const [threshold, setThreshold] = useState("3");
  const [results, setResults] = useState<SerpClusterResult[]>(() => storedResults(readJson(SERP_CLUSTERS_KEY)));
  const [running, setRunning] = useState(false);
  const [checked, setChecked] = useState(0);
  const [error, setError] = useState("");
  const [help, setHelp] = useState(false);

  // The typed number as it is; an empty field is 0 (every keyword joins cluster 1).
  const t = Number(threshold) || 0;
  const clusters = useMemo(() => clusterResults(results, t), [results, t]);

  const run = async () => {
    const keywords = parseKeywords(text);
    setRunning(true);
    setChecked(0);
    setError("");
    const gathered: SerpClusterResult[] = [];
    setResults([]);
    try {
      // One request at a time: each keyword is one paid request to the user's provider.
      for (const keyword of keywords) {
        const answer = await apiRequest<{ organic?: unknown }>(`/serp/search?q=${encodeURIComponent(keyword)}&limit=10&singlePage=1`, {
          silentStatuses: [404, 409],
        });
        gathered.push({ keyword, intent: keywordIntent(keyword), urls: resultUrls(answer?.organic) });
        setResults([...gathered]);
        setChecked(gathered.length);
      }
    } catch (reason) {
      setError(failureText(reason));
    } finally {
      writeText(SERP_CLUSTERS_KEY, JSON.stringify(gathered));
      setRunning(false);
    }
  };

  const exportClusters = async (format: ExportFormat) => {
    try {
      const projectId = await loadSelectedProject();
      const table = buildExportTable(
        "SERP overlap clusters",
        ["Cluster", "Preferred keyword", "Keyword", "Intent", "Shared ranking URLs"],
        exportRows(clusters),
        format,
      );
      await exportFile(projectId, `serp-overlap-clusters.${table.extension}`, table.content);
    } catch (reason) {
      showNotice(messageOf(reason), "error");
    }
  };

  return (
    <div className="cluster-lab-view">
      <PageHeader
        kicker="LIVE SERP EVIDENCE"
        title="SERP-overlap Cluster Lab"
        titleAddon={
          <button type="button" className="cluster-help" aria-label="How to use SERP-overlap Cluster Lab" title="How does this work?" onClick={() => setHelp(true)}>
            <HelpCircle size={18} aria-hidden="true" />
          </button>
        }
        description="Groups keywords only when search results contain enough of the same ranking URLs."
        action={<ExportMenu onExport={(f) => void exportClusters(f)} disabled={clusters.length === 0} />}
      />
      {error ? (
        <p className="cluster-error" role="alert">
          {error}
        </p>
      ) : null}
      <section className="panel cluster-input">
        <label className="cluster-field">
          <span>Keywords, one per line</span>
          <TextArea rows={10} value={text} placeholder={"technical seo audit\nseo website audit\nsite crawler"} onChange={(e) => setText(e.target.value)} />
        </label>
        <label className="cluster-field cluster-threshold">
          <span>Minimum shared TOP 10 URLs</span>
          <input className="input" type="number" min={1} max={10} value={threshold} onChange={(e) => setThreshold(e.target.value)} />
        </label>
        <Button variant="primary" icon={<Search size={16} aria-hidden="true" />} disabled={running || text.trim() === ""} onClick={() => void run()}>
          {running ? `${checked} checked…` : "Analyze live SERPs"}
        </Button>
        <p className="cluster-hint">A threshold of 3 shared results is a practical default. Each keyword consumes one configured SERP API request.</p>
      </section>
      <section className="cluster-grid" aria-label="Clusters">
        {clusters.map((cluster) => (
          <article key={cluster.id} className="panel cluster-card">
            <div className="page-eyebrow">CLUSTER {cluster.id}</div>
            <div className="cluster-card-head">
              <h2>{cluster.preferredKeyword}</h2>
              <span className="cluster-pill">{cluster.keywords.length} keywords</span>
            </div>
            <ul>
              {cluster.keywords.map((member) => (
                <li key={member.keyword}>
                  <Search size={14} aria-hidden="true" />
                  <strong>{member.keyword}</strong>
                  <span>{member.intent}</span>
                  <small>{memberOverlap(cluster, member)} overlap</small>
                </li>
              ))}
            </ul>
            <details>
              <summary>Shared ranking evidence ({cluster.sharedUrls.length})</summary>
              <ul className="cluster-urls">
                {cluster.sharedUrls.map((url) => (
                  <li key={url}>{url}</li>
                ))}
              </ul>
            </details>
          </article>
        ))}
      </section>
      {help ? (
        <Modal kicker="CLUSTER LAB HELP" title="What is SERP-overlap clustering?" close={() => setHelp(false)} closeLabel="Close help">
          <p>
            It groups keywords by comparing the URLs that rank in Google&apos;s TOP 10. When several of the same pages rank for two phrases, Google
            probably treats their search intent as similar. Those phrases can usually be targeted by one strong page instead of separate, competing pages.
          </p>
          <dl>
            <dt>Threshold 1–2</dt>
            <dd>Loose grouping. Useful for broad research, but it can combine phrases with only weak intent similarity.</dd>
            <dt>Threshold 3</dt>
            <dd>Recommended default. Three shared TOP 10 results usually provide practical evidence of similar intent.</dd>
            <dt>Threshold 4–5+</dt>
            <dd>Strict grouping. Produces fewer, more confident clusters and may leave close variants separate.</dd>
          </dl>
          <h3>How to use it</h3>
          <ol>
            <li>Paste one keyword per line and keep phrases from the same market, country and language.</li>
            <li>
              Leave the threshold at <strong>3</strong> for the first analysis, then click <strong>&quot;Analyze live SERPs&quot;</strong>.
            </li>
            <li>Treat the preferred keyword as the main page target and use related phrases as supporting sections, headings and copy.</li>
            <li>
              Open <strong>&quot;Shared ranking evidence&quot;</strong> to verify which competing URLs connect the phrases, then export the plan to CSV.
            </li>
          </ol>
          <p>
            <strong>Important:</strong> each keyword uses one live SERP API request. Results depend on the configured country and language and may change
            over time. A cluster is planning evidence, not an instruction to merge pages automatically.
          </p>
        </Modal>
      ) : null}
    </div>
  );
}
