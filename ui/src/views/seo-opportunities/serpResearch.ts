// The keyword side of research: facts of the inspected result pages, the competitor gap, the
// selected domain's position, the comparison with a saved search and the local grouping of
// pasted phrases. Pure, apart from parsing HTML text with the page's DOMParser.

export interface OrganicResult {
  position?: unknown;
  link?: unknown;
  title?: unknown;
  snippet?: unknown;
}

export interface SerpAnswer {
  organic?: unknown;
  peopleAlsoAsk?: unknown;
  organicCount?: unknown;
  providerRequests?: unknown;
  [key: string]: unknown;
}

export interface PageAnalysis {
  url: string;
  title: string;
  h1: string;
  headings: string[];
  words: number;
  schema: number;
  links: number;
  entities: string[];
  pageType: "Commercial" | "Tool" | "Editorial";
}

export interface HistoryEntry {
  id: string;
  searchedAt: string;
  query: string;
  targetUrl: string;
  trackedDomain: string;
  data: SerpAnswer;
  serpInsights: PageAnalysis[];
  targetInsight: PageAnalysis | null;
}

export const HISTORY_LIMIT = 10;

export function organicOf(answer: SerpAnswer | null | undefined): OrganicResult[] {
  return Array.isArray(answer?.organic) ? (answer.organic as OrganicResult[]) : [];
}

export function questionsOf(answer: SerpAnswer | null | undefined): { question: string; snippet: string }[] {
  if (!Array.isArray(answer?.peopleAlsoAsk)) return [];
  return (answer.peopleAlsoAsk as { question?: unknown; snippet?: unknown }[]).map((q) => ({
    question: typeof q?.question === "string" ? q.question : "",
    snippet: typeof q?.snippet === "string" ? q.snippet : "",
  }));
}

const linkOf = (r: OrganicResult): string => (typeof r.link === "string" ? r.link : "");

export function domainKey(value: string): string {
  const trimmed = value.trim().replace(/^sc-domain:/i, "");
  if (trimmed === "") return "";
  try {
    const host = new URL(trimmed.includes("://") ? trimmed : `https://${trimmed}`).hostname.toLowerCase();
    return host.startsWith("www.") ? host.slice(4) : host;
  } catch {
    return "";
  }
}

const STOP = new Set(["the", "and", "for", "with", "that", "this", "from", "your", "you", "are", "was", "have", "has", "how", "what", "www", "https", "com", "oraz", "dla", "jest", "nie", "się", "jak", "czy"]);

export function frequentTerms(words: readonly string[], limit = 20): string[] {
  const counts = new Map<string, number>();
  for (const word of words) {
    const term = word.toLowerCase().replace(/[^a-z0-9ąćęłńóśźż-]/g, "");
    if (term.length > 4 && !STOP.has(term)) counts.set(term, (counts.get(term) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, limit).map(([term]) => term);
}

export function pageType(url: string, title: string): PageAnalysis["pageType"] {
  let path = "";
  try {
    path = new URL(url).pathname;
  } catch {
    path = "";
  }
  const subject = `${path}${title}`.toLowerCase();
  if (["product", "shop", "pricing", "cennik"].some((w) => subject.includes(w))) return "Commercial";
  if (["tool", "test", "calculator", "checker", "kalkulator"].some((w) => subject.includes(w))) return "Tool";
  return "Editorial";
}

export function analysePage(url: string, sourceHtml: string): PageAnalysis {
  const doc = new DOMParser().parseFromString(sourceHtml, "text/html");
  const title = doc.title;
  const words = (doc.body?.textContent ?? "").split(/\s+/).filter((w) => w !== "");
  return {
    url,
    title,
    h1: doc.querySelector("h1")?.textContent?.trim() ?? "",
    headings: [...doc.querySelectorAll("h2, h3")].map((h) => (h.textContent ?? "").trim()).filter((t) => t !== ""),
    words: words.length,
    schema: doc.querySelectorAll('script[type="application/ld+json"]').length,
    links: doc.querySelectorAll("a[href]").length,
    entities: frequentTerms(words),
    pageType: pageType(url, title),
  };
}

export interface CompetitorGap {
  terms: string[];
  missing: string[];
  averageWords: number;
  averageLinks: number;
  dominantType: string;
  schemaCoverage: string;
}

export function competitorGap(pages: readonly PageAnalysis[], target: PageAnalysis | null): CompetitorGap {
  const n = pages.length;
  const counts = new Map<string, number>();
  for (const page of pages) for (const term of new Set(page.entities)) counts.set(term, (counts.get(term) ?? 0) + 1);
  const needed = Math.max(2, Math.ceil(0.3 * n));
  const terms = [...counts.entries()].filter(([, c]) => c >= needed).sort((a, b) => b[1] - a[1]).map(([t]) => t);
  const own = new Set(target?.entities ?? []);
  const types = new Map<string, number>();
  for (const page of pages) types.set(page.pageType, (types.get(page.pageType) ?? 0) + 1);
  let dominantType = "—";
  let most = 0;
  for (const [type, c] of types) {
    if (c > most) {
      dominantType = type;
      most = c;
    }
  }
  const mean = (f: (p: PageAnalysis) => number) => (n === 0 ? 0 : Math.round(pages.reduce((s, p) => s + f(p), 0) / n));
  return {
    terms,
    missing: terms.filter((t) => !own.has(t)),
    averageWords: mean((p) => p.words),
    averageLinks: mean((p) => p.links),
    dominantType,
    schemaCoverage: `${pages.filter((p) => p.schema > 0).length}/${n}`,
  };
}

// The first (best) of the top 20 results on the domain.
export function domainPosition(answer: SerpAnswer | null, domain: string): { position: number; link: string } | null {
  if (!domain) return null;
  const found = organicOf(answer).slice(0, 20).find((r) => domainKey(linkOf(r)) === domain);
  return found ? { position: Number(found.position), link: linkOf(found) } : null;
}

// Domain → position over the top 20; a later result of a domain overwrites an earlier one.
function positionsByDomain(results: readonly OrganicResult[]): Map<string, number> {
  const map = new Map<string, number>();
  for (const r of results) map.set(domainKey(linkOf(r)), Number(r.position));
  return map;
}

export interface Comparison {
  shared: number;
  entered: number;
  dropped: number;
  domain: string;
  previous: string;
  current: string;
}

export function compareResults(current: SerpAnswer | null, saved: HistoryEntry, selectedDomain: string): Comparison {
  const now = organicOf(current).slice(0, 20);
  const before = organicOf(saved.data).slice(0, 20);
  const nowLinks = new Set(now.map(linkOf));
  const beforeLinks = new Set(before.map(linkOf));
  const domain = selectedDomain || saved.trackedDomain;
  const show = (map: Map<string, number>) => (domain && map.has(domain) ? `#${map.get(domain)}` : "—");
  return {
    shared: now.filter((r) => beforeLinks.has(linkOf(r))).length,
    entered: now.filter((r) => !beforeLinks.has(linkOf(r))).length,
    dropped: before.filter((r) => !nowLinks.has(linkOf(r))).length,
    domain,
    previous: show(positionsByDomain(before)),
    current: show(positionsByDomain(now)),
  };
}

export function phraseTokens(phrase: string): Set<string> {
  const cleaned = phrase.toLowerCase().replace(/[^a-z0-9ąćęłńóśźż ]/g, " ");
  return new Set(cleaned.split(/\s+/).filter((t) => t.length > 2));
}

export interface PhraseGroup {
  name: string;
  phrases: string[];
}

export function groupPhrases(value: string): PhraseGroup[] {
  const phrases = value.split(/[\r\n,;]+/).map((p) => p.trim()).filter((p) => p !== "");
  const groups: { name: string; tokens: Set<string>; phrases: string[] }[] = [];
  for (const phrase of phrases) {
    const tokens = phraseTokens(phrase);
    const group = groups.find((g) => {
      const size = Math.max(tokens.size, g.tokens.size);
      if (size === 0) return false;
      let shared = 0;
      for (const t of tokens) if (g.tokens.has(t)) shared += 1;
      return shared / size >= 0.45;
    });
    if (group) group.phrases.push(phrase);
    else groups.push({ name: phrase, tokens, phrases: [phrase] });
  }
  return groups.map(({ name, phrases: members }) => ({ name, phrases: members }));
}

export function historyOf(value: unknown): HistoryEntry[] {
  return Array.isArray(value) ? (value.slice(0, HISTORY_LIMIT) as HistoryEntry[]) : [];
}

export function addToHistory(history: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...history].slice(0, HISTORY_LIMIT);
}

export function historyId(now: Date, random: () => number = Math.random): string {
  let suffix = "";
  for (let i = 0; i < 6; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `${now.getTime()}-${suffix}`;
}

export function resultCount(answer: SerpAnswer | null | undefined): number {
  return typeof answer?.organicCount === "number" ? answer.organicCount : organicOf(answer).length;
}
