// The whole strategy as one file: eight sections, each a titled table, written as CSV, JSON or
// one HTML document (saved under .html or .xls). Pure; the view saves the text.
import type { Snapshot } from "./snapshot";

export interface StrategySection {
  name: string;
  columns: string[];
  rows: (string | number)[][];
}

export type StrategyFormat = "csv" | "xls" | "json" | "html";

const PAIR_REVIEW = "Verify shared query intent in GSC before consolidating, canonicalizing or differentiating.";
const ORPHAN_ACTION = "Verify the page is indexable and add relevant internal links from hub or related pages.";

export const percent = (value: number): string => `${Math.round(value * 100)}%`;

export function strategySections(snapshot: Snapshot): StrategySection[] {
  return [
    {
      name: "Summary",
      columns: ["Metric", "Value"],
      rows: [
        ["Indexable HTML pages", snapshot.pages.length],
        ["URL topic clusters", snapshot.clusters.length],
        ["Potential conflicts", snapshot.cannibal.length],
        ["Link opportunities", snapshot.links.length],
        ["Orphan candidates", snapshot.orphanPages.length],
        ["Entity terms", snapshot.entities.length],
        ["SERP portfolio clusters", snapshot.portfolio.length],
        ["GSC anchor opportunities", snapshot.queryAnchors.length],
      ],
    },
    {
      name: "URL topic clusters",
      columns: ["Cluster", "Pages in cluster", "URL", "Title", "H1"],
      rows: snapshot.clusters.flatMap((cluster) =>
        cluster.pages.map((page) => [cluster.name, cluster.count, page.url, page.title, page.h1]),
      ),
    },
    {
      name: "Entity coverage",
      columns: ["Term", "Pages containing term"],
      rows: snapshot.entities.map((entity) => [entity.entity, entity.count]),
    },
    {
      name: "Cannibalization candidates",
      columns: ["Similarity", "URL A", "Title A", "URL B", "Title B", "Recommended review"],
      rows: snapshot.cannibal.map((pair) => [percent(pair.score), pair.a.url, pair.a.title, pair.b.url, pair.b.title, PAIR_REVIEW]),
    },
    {
      name: "Orphan candidates",
      columns: ["URL", "Title", "H1", "Inlinks", "Recommended action"],
      rows: snapshot.orphanPages.map((page) => [page.url, page.title, page.h1, page.inlinks || 0, ORPHAN_ACTION]),
    },
    {
      name: "Internal link opportunities",
      columns: ["Source URL", "Source title", "Destination URL", "Destination title", "Relevance", "Destination inlinks"],
      rows: snapshot.links.map((link) => [link.from.url, link.from.title, link.to.url, link.to.title, percent(link.score), link.to.inlinks || 0]),
    },
    {
      name: "SERP topic ownership",
      columns: ["Cluster", "Keywords", "Owned ranking URLs", "Observed coverage", "Competing URLs"],
      rows: snapshot.portfolio.map((entry) => [
        entry.name,
        entry.keywords.join(" | "),
        entry.owned.join(" | "),
        `${entry.coverage}%`,
        entry.competitors.join(" | "),
      ]),
    },
    {
      name: "GSC anchor opportunities",
      columns: ["Suggested anchor", "Source URL", "Destination URL", "Impressions", "Average position", "Source relevance"],
      rows: snapshot.queryAnchors.map((anchor) => [
        anchor.query,
        anchor.from.url,
        anchor.to.url,
        anchor.impressions,
        anchor.position.toFixed(1),
        percent(anchor.relevance),
      ]),
    },
  ];
}

const csvCell = (value: string | number): string => `"${String(value).replace(/"/g, '""')}"`;

export function strategyCsv(sections: readonly StrategySection[]): string {
  const lines: string[] = [];
  for (const section of sections) {
    lines.push(csvCell(section.name), section.columns.map(csvCell).join(","));
    for (const row of section.rows) lines.push(row.map(csvCell).join(","));
    lines.push("");
  }
  // The byte-order mark makes spreadsheet programs read the file as UTF-8.
  return `\uFEFF${lines.join("\r\n")}`;
}

export function strategyJson(sections: readonly StrategySection[]): string {
  const value = sections.map((section) => ({
    name: section.name,
    records: section.rows.map((row) =>
      Object.fromEntries(section.columns.map((column, i) => [column, row[i] ?? null])),
    ),
  }));
  return JSON.stringify(value, null, 2);
}

const escape = (value: string | number): string =>
  String(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

const STYLE = [
  "body{font-family:Arial,sans-serif;font-size:14px;padding:24px;color:#17211c}",
  "h2{font-size:19px}",
  "h2 small{color:#64736b}",
  "table{width:100%;border-collapse:collapse}",
  "th,td{border:1px solid #bcc8c1;padding:7px;text-align:left;vertical-align:top;word-break:break-word}",
  "th{background:#e9f3ed}",
].join("");

export function strategyHtml(sections: readonly StrategySection[], snapshot: Snapshot, date: string, generatedAt: string): string {
  const basis = `Generated ${generatedAt}. Based on the latest crawl${
    snapshot.gscProperty ? `, GSC property ${snapshot.gscProperty}` : ""
  } and saved SERP evidence.`;
  const blocks = sections.map((section) => {
    const head = section.columns.map((column) => `<th>${escape(column)}</th>`).join("");
    const body =
      section.rows.length === 0
        ? `<tr><td colspan="${section.columns.length}">No data loaded</td></tr>`
        : section.rows.map((row) => `<tr>${row.map((cell) => `<td>${escape(cell)}</td>`).join("")}</tr>`).join("");
    return `<section><h2>${escape(section.name)} <small>(${section.rows.length})</small></h2><table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></section>`;
  });
  return [
    "<!doctype html>",
    `<html><head><meta charset="utf-8"><title>${escape(`Site Strategy - ${date}`)}</title><style>${STYLE}</style></head>`,
    `<body><h1>Site Strategy</h1><p>${escape(basis)}</p>${blocks.join("")}</body></html>`,
  ].join("\n");
}

export interface StrategyFile {
  fileName: string;
  content: string;
}

// `now` fixes both the file's date (UTC day) and the local time shown inside the document.
export function strategyFile(snapshot: Snapshot, format: StrategyFormat, now: Date): StrategyFile {
  const date = now.toISOString().slice(0, 10);
  const sections = strategySections(snapshot);
  if (format === "csv") return { fileName: `site-strategy-${date}.csv`, content: strategyCsv(sections) };
  if (format === "json") return { fileName: `site-strategy-${date}.json`, content: strategyJson(sections) };
  return {
    fileName: `site-strategy-${date}.${format}`,
    content: strategyHtml(sections, snapshot, date, now.toLocaleString()),
  };
}
