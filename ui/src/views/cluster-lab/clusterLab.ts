// SERP-overlap clustering: keywords whose top 10 results share enough URLs are grouped, in one
// pass in input order (single linkage: a keyword joins the cluster it overlaps most with any
// member of). Pure.

export interface SerpClusterResult {
  keyword: string;
  intent: string;
  urls: string[];
}

export interface KeywordCluster {
  id: number;
  keywords: SerpClusterResult[];
  sharedUrls: string[];
  preferredKeyword: string;
}

export const MAX_KEYWORDS = 100;

export function parseKeywords(value: string): string[] {
  const seen = new Set<string>();
  for (const piece of value.split(/[\r\n,;]+/)) {
    const keyword = piece.trim();
    if (keyword !== "") seen.add(keyword);
  }
  return [...seen].slice(0, MAX_KEYWORDS);
}

const COMMERCIAL = ["buy", "price", "best", "review", "vs", "compare", "kup", "cena", "ranking", "opinie"];
const TOOL = ["calculator", "checker", "generator", "test", "tool", "kalkulator", "narzędzie"];

export function keywordIntent(keyword: string): string {
  const lower = keyword.toLowerCase();
  if (COMMERCIAL.some((w) => lower.includes(w))) return "Commercial";
  if (TOOL.some((w) => lower.includes(w))) return "Tool";
  return "Informational";
}

export const resultUrls = (organic: unknown): string[] =>
  (Array.isArray(organic) ? organic : [])
    .slice(0, 10)
    .map((entry: unknown) => (typeof entry === "object" && entry !== null ? (entry as { link?: unknown }).link : undefined))
    .filter((link): link is string => typeof link === "string")
    .map((link) => (link.endsWith("/") ? link.slice(0, -1) : link));

// How many of a's URLs also occur in b's.
function overlap(a: SerpClusterResult, b: SerpClusterResult): number {
  const other = new Set(b.urls);
  return a.urls.filter((url) => other.has(url)).length;
}

function sharedUrls(members: readonly SerpClusterResult[]): string[] {
  const counts = new Map<string, number>();
  for (const member of members) for (const url of new Set(member.urls)) counts.set(url, (counts.get(url) ?? 0) + 1);
  return [...counts.entries()].filter(([, n]) => n >= 2).map(([url]) => url);
}

export function clusterResults(results: readonly SerpClusterResult[], threshold: number): KeywordCluster[] {
  const clusters: KeywordCluster[] = [];
  for (const result of results) {
    let best: KeywordCluster | undefined;
    let bestOverlap = -1;
    for (const cluster of clusters) {
      const n = Math.max(0, ...cluster.keywords.map((member) => overlap(member, result)));
      if (n > bestOverlap) {
        best = cluster;
        bestOverlap = n;
      }
    }
    if (best && bestOverlap >= threshold) {
      best.keywords.push(result);
      best.sharedUrls = sharedUrls(best.keywords);
    } else {
      clusters.push({ id: clusters.length + 1, keywords: [result], sharedUrls: [], preferredKeyword: result.keyword });
    }
  }
  return clusters;
}

export function memberOverlap(cluster: KeywordCluster, member: SerpClusterResult): number {
  return Math.max(0, ...cluster.keywords.filter((other) => other !== member).map((other) => overlap(member, other)));
}

export function storedResults(value: unknown): SerpClusterResult[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry: unknown) => {
    if (typeof entry !== "object" || entry === null) return [];
    const { keyword, intent, urls } = entry as Record<string, unknown>;
    if (typeof keyword !== "string") return [];
    return [{ keyword, intent: typeof intent === "string" ? intent : keywordIntent(keyword), urls: Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [] }];
  });
}

export function exportRows(clusters: readonly KeywordCluster[]): (string | number)[][] {
  return clusters.flatMap((cluster) =>
    cluster.keywords.map((member) => [cluster.id, cluster.preferredKeyword, member.keyword, member.intent, cluster.sharedUrls.join(" | ")]),
  );
}
