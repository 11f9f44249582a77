// One rank measurement: a live search for the keyword, the tracked domain's place among the
// top 100 organic results, and one stored snapshot.
import { invoke, type JsonRecord } from "../../core/commands";
import { searchResults, type OrganicResult } from "../../service/serp";

export interface RankTracker {
  id: number;
  keyword: string;
  domain: string;
  country: string;
  language: string;
  position: number | null;
  previousPosition: number | null;
  rankingUrl: string;
  checkedAt: string;
}

const optionalNumber = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function trackerOf(record: JsonRecord): RankTracker {
  return {
    id: optionalNumber(record.id) ?? 0,
    keyword: text(record.keyword),
    domain: text(record.domain),
    country: text(record.country),
    language: text(record.language),
    position: optionalNumber(record.position),
    previousPosition: optionalNumber(record.previousPosition),
    rankingUrl: text(record.rankingUrl),
    checkedAt: text(record.checkedAt),
  };
}

const withoutWww = (host: string): string => (host.startsWith("www.") ? host.slice(4) : host);

// The host a domain or link stands for: a bare host or a full URL give the same key, "www."
// is dropped once, and other subdomains stay (a blog subdomain is another site). Text that is
// not a URL falls back to its part before the first "/"; the form's variant trims it and keeps
// its case.
export function hostKey(value: string, fallback: "lower" | "trimmed" = "lower"): string {
  try {
    const host = new URL(value.includes("://") ? value : `https://${value}`).hostname;
    if (host !== "") return withoutWww(host).toLowerCase();
  } catch {
    // Not a URL: the fallback below.
  }
  if (fallback === "trimmed") return withoutWww(value.trim()).split("/")[0] ?? "";
  return (withoutWww(value).split("/")[0] ?? "").toLowerCase();
}

export function rankOf(organic: unknown, domain: string): { position: number; rankingUrl: string } {
  const results = (Array.isArray(organic) ? organic : []).slice(0, 100) as OrganicResult[];
  const key = hostKey(domain);
  const place = results.findIndex((r) => r !== null && typeof r === "object" && hostKey(String(r.link ?? "")) === key);
  const match = results[place];
  if (place < 0 || !match || key === "") return { position: 0, rankingUrl: "" };
  const stated = Number(match.position);
  const position = match.position !== undefined && match.position !== null && Number.isFinite(stated) && stated !== 0 ? stated : place + 1;
  return { position, rankingUrl: String(match.link ?? "") };
}

// A failure of the search or of the save reaches the caller; nothing is stored then.
export async function rankCheck(tracker: Pick<RankTracker, "id" | "keyword" | "domain" | "country" | "language">): Promise<void> {
  const answer = await searchResults(tracker.keyword, tracker.country, tracker.language);
  const { position, rankingUrl } = rankOf(answer.organic, tracker.domain);
  await invoke("save_local_rank_snapshot", { trackerId: tracker.id, position, rankingUrl });
}
