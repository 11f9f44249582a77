// Expired-domain candidates: import of marketplace exports, merge by domain, scoring and the
// ranked, filtered list. Pure functions; storage and the service are the view's.

export interface Candidate {
  domain: string;
  bl: number;
  dp: number;
  aby: number;
  acr: number;
  status?: string;
  qualityLinks: number;
  topicChanges: number;
  historyClean: boolean;
  dropped?: number;
  referringDomains: string[];
  source: "import" | "public-paginated";
  seenAt: string;
}

export type Decision = "Buy candidate" | "Review" | "Reject" | "Hard reject";

export interface ScoredCandidate extends Candidate {
  score: number;
  decision: Decision;
  reasons: string[];
  risks: string[];
}

export const MAX_STORED = 5000;

export const CATEGORIES: { id: string; label: string; terms: string[] }[] = [
  { id: "internet", label: "Internet & Telecom", terms: ["internet", "network", "broadband", "telecom", "connectivity", "speed", "latency", "wireless", "wifi", "fiber", "bandwidth", "isp"] },
  { id: "hosting", label: "Hosting, Web & DNS", terms: ["hosting", "host", "server", "cloud", "domain", "dns", "web", "website", "performance", "cdn", "datacenter"] },
  { id: "technology", label: "Technology & Software", terms: ["tech", "technology", "software", "developer", "code", "digital", "data", "computer", "app", "platform", "system"] },
  { id: "security", label: "Cybersecurity", terms: ["security", "secure", "cyber", "privacy", "threat", "firewall", "encryption", "identity", "fraud"] },
  { id: "research", label: "Education & Research", terms: ["university", "college", "academy", "education", "research", "science", "institute", "laboratory", "student", "learning"] },
  { id: "analytics", label: "Analytics & AI", terms: ["analysis", "analytics", "insight", "metrics", "intelligence", "machinelearning", "benchmark", "report", "statistics"] },
];

// Trusted technical organisations whose links count as authority links.
export const AUTHORITY_DOMAINS = [
  "fcc.gov", "ietf.org", "w3.org", "icann.org", "ieee.org", "acm.org", "arxiv.org", "nature.com", "science.org",
  "mit.edu", "stanford.edu", "ox.ac.uk", "arstechnica.com", "wired.com", "theverge.com",
];
const PROHIBITED = ["pharma", "pharmacy", "pills", "casino", "bet", "poker", "porn", "xxx", "adult", "malware", "ransomware", "viagra", "cialis"];
const SPAM_SENSITIVE = ["crypto", "loan", "payday", "darkmarket", "torrent", "affiliate"];
const TRADEMARKS = ["nike", "adidas", "amazon", "google", "facebook", "instagram", "microsoft", "apple", "netflix", "paypal", "tesla"];

export const EXTENSIONS = ["all", "com", "net", "org", "io", "ai", "co", "co.uk", "de", "pl", "eu"];

export function normalizeDomain(value: string): string {
  let domain = value.trim().toLowerCase();
  if (domain.startsWith("http://")) domain = domain.slice(7);
  else if (domain.startsWith("https://")) domain = domain.slice(8);
  if (domain.startsWith("www.")) domain = domain.slice(4);
  const slash = domain.indexOf("/");
  return slash >= 0 ? domain.slice(0, slash) : domain;
}

export function parseCount(cell: string): number {
  const clean = cell.trim().toUpperCase().replace(/,/g, "");
  const multiplier = clean.endsWith("K") ? 1000 : clean.endsWith("M") ? 1_000_000 : 1;
  const leading = /^[+-]?(\d+(\.\d*)?|\.\d+)/.exec(clean);
  return Math.round((leading ? Number(leading[0]) : 0) * multiplier);
}

const DEFAULT_COLUMNS = {
  domain: 0, bl: 1, dp: 2, aby: 3, acr: 4, status: 5, quality_links: 6, topic_changes: 7, history_clean: 8, referring_domains: 9,
} as const;
type Field = keyof typeof DEFAULT_COLUMNS;

export function parseImport(input: string, now: Date = new Date()): Candidate[] {
  const lines = input
    .trim()
    .split(/\r?\n/)
    .filter((line) => line.trim() !== "");
  const first = lines[0];
  if (first === undefined) return [];
  const delimiter = first.includes("\t") ? "\t" : first.includes(";") ? ";" : ",";
  const headerCells = first.split(delimiter).map((cell) => cell.trim().toLowerCase());
  const hasHeader = headerCells.some((cell) => ["domain", "dp", "bl", "aby", "acr"].includes(cell));
  const column = (field: Field): number => {
    const found = headerCells.indexOf(field);
    return found >= 0 ? found : DEFAULT_COLUMNS[field];
  };
  const columns = Object.fromEntries((Object.keys(DEFAULT_COLUMNS) as Field[]).map((f) => [f, column(f)])) as Record<Field, number>;
  const seenAt = now.toISOString();
  const out: Candidate[] = [];
  for (const line of hasHeader ? lines.slice(1) : lines) {
    const cells = line.split(delimiter);
    const cell = (field: Field): string | undefined => cells[columns[field]];
    const count = (field: Field): number => parseCount(cell(field) ?? "0");
    const status = cell("status");
    const candidate: Candidate = {
      domain: normalizeDomain(cell("domain") ?? ""),
      bl: count("bl"),
      dp: count("dp"),
      aby: count("aby"),
      acr: count("acr"),
      qualityLinks: count("quality_links"),
      topicChanges: count("topic_changes"),
      historyClean: ["1", "true", "yes", "clean"].includes((cell("history_clean") ?? "").trim().toLowerCase()),
      referringDomains: (cell("referring_domains") ?? "")
        .split("|")
        .map(normalizeDomain)
        .filter((d) => d !== ""),
      source: "import",
      seenAt,
    };
    if (status !== undefined) candidate.status = status.trim().toLowerCase();
    if (candidate.domain.includes(".")) out.push(candidate);
  }
  return out;
}

// One record per domain: a later one replaces an earlier one in the earlier one's place.
export function mergeCandidates(current: readonly Candidate[], incoming: readonly Candidate[]): Candidate[] {
  const byDomain = new Map<string, Candidate>();
  for (const candidate of [...current, ...incoming]) byDomain.set(candidate.domain, candidate);
  return [...byDomain.values()];
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// A stored or synced record as this view uses it; anything without a domain is dropped.
export function candidateOf(value: unknown, source?: Candidate["source"], seenAt?: string): Candidate | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.domain !== "string") return null;
  const domain = normalizeDomain(r.domain);
  if (!domain) return null;
  const candidate: Candidate = {
    domain,
    bl: num(r.bl),
    dp: num(r.dp),
    aby: num(r.aby),
    acr: num(r.acr),
    qualityLinks: num(r.qualityLinks),
    topicChanges: num(r.topicChanges),
    historyClean: r.historyClean === true,
    referringDomains: Array.isArray(r.referringDomains)
      ? r.referringDomains.filter((d): d is string => typeof d === "string").map(normalizeDomain).filter((d) => d !== "")
      : [],
    source: source ?? (r.source === "public-paginated" ? "public-paginated" : "import"),
    seenAt: seenAt ?? (typeof r.seenAt === "string" ? r.seenAt : ""),
  };
  if (typeof r.status === "string") candidate.status = r.status.toLowerCase();
  if (typeof r.dropped === "number" && Number.isFinite(r.dropped)) candidate.dropped = r.dropped;
  return candidate;
}

export function storedCandidates(raw: string): Candidate[] {
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.map((v) => candidateOf(v)).filter((c): c is Candidate => c !== null);
  } catch {
    return [];
  }
}

export function keywordList(text: string): string[] {
  return text
    .split(/[,;\n]/)
    .map((k) => k.trim().toLowerCase())
    .filter((k) => k !== "");
}

function isAuthority(domain: string): boolean {
  if (domain.endsWith(".edu") || domain.endsWith(".gov") || /\.ac\.[a-z]{2}$/.test(domain)) return true;
  return AUTHORITY_DOMAINS.some((a) => domain === a || domain.endsWith(`.${a}`));
}

export interface ScoringContext {
  target: string;
  category: string;
  keywords: string;
}

const found = (name: string, terms: readonly string[]): string[] => terms.filter((t) => name.includes(t));

export function scoreCandidate(candidate: Candidate, context: ScoringContext): ScoredCandidate {
  const name = candidate.domain.endsWith(".com") ? candidate.domain.slice(0, -4) : candidate.domain;
  const lastDot = context.target.lastIndexOf(".");
  const targetBase = lastDot >= 0 ? context.target.slice(0, lastDot) : context.target;
  const targetTokens = targetBase.split(/[^a-z0-9]+/).filter((t) => t.length >= 4);
  const category = CATEGORIES.find((c) => c.id === context.category);
  const topicTerms = [...(category?.terms ?? []), ...keywordList(context.keywords).map((k) => k.replace(/ /g, ""))];
  const matched: string[] = [];
  let topicMatched = false;
  for (const term of topicTerms) {
    if (term && name.includes(term) && !matched.includes(term)) {
      matched.push(term);
      topicMatched = true;
    }
  }
  for (const term of targetTokens) if (name.includes(term) && !matched.includes(term)) matched.push(term);
  const relevant = matched.length > 0;
  const strong = topicMatched || matched.length >= 2;

  const authority = candidate.referringDomains.map(normalizeDomain).filter(isAuthority);
  const authorityLinks = Math.max(candidate.qualityLinks, authority.length);

  const reasons: string[] = [];
  const risks: string[] = [];
  let points = 0;
  const { dp, bl, aby, acr } = candidate;
  if (dp >= 30) {
    points += Math.min(27, 12 + Math.log10(dp / 30 + 1) * 13);
    reasons.push(`DP ${dp}`);
  } else if (dp >= 15) {
    points += 10;
    reasons.push(`DP ${dp}`);
  } else if (dp > 0) {
    points += 5;
    risks.push(`Low DP (${dp}) — verify link quality`);
  } else risks.push("No referring-domain evidence");
  if (authorityLinks > 0) {
    points += Math.min(25, authorityLinks * 7);
    const listed = authority.length > 0 ? `: ${authority.slice(0, 3).join(", ")}` : "";
    reasons.push(`${authorityLinks} authority link${authorityLinks === 1 ? "" : "s"}${listed}`);
  }
  if (aby > 0 && aby <= 2018) {
    points += aby <= 2010 ? 18 : 12;
    reasons.push(`Archive history since ${aby}`);
  } else risks.push(aby > 0 ? `Young archive history (${aby})` : "No archive year");
  if (acr >= 30) {
    points += Math.min(14, acr / 5);
    reasons.push(`ACR ${acr}`);
  }
  if (relevant) {
    points += strong ? 24 : 15;
    reasons.push(`${strong ? "Strong" : "Moderate"} relevance: ${matched.join(", ")}`);
  } else risks.push(`No topical match for ${context.target}`);
  if (name.length <= 24) points += 5;
  else risks.push("Long domain name");
  if (name.includes("-")) risks.push("Contains hyphen");
  else points += 4;
  if (/\d/.test(name)) risks.push("Contains numbers");
  else points += 4;
  const prohibited = found(name, PROHIBITED);
  if (prohibited.length) risks.push(`Prohibited history/name signal: ${prohibited.join(", ")}`);
  const spam = found(name, SPAM_SENSITIVE);
  if (spam.length) {
    points -= 35;
    risks.push(`Spam-sensitive term: ${spam.join(", ")}`);
  }
  const trademarks = found(name, TRADEMARKS);
  if (trademarks.length) risks.push(`Possible trademark: ${trademarks.join(", ")}`);
  if (candidate.topicChanges >= 2) risks.push(`Multiple topic changes (${candidate.topicChanges})`);
  if (candidate.dropped !== undefined && candidate.dropped > 3) {
    points -= 12;
    risks.push(`Dropped ${candidate.dropped} times`);
  }
  if (dp > 0 && bl > 0 && dp > 3 * bl) {
    points -= 10;
    risks.push("DP/BL sources are strongly inconsistent");
  }
  let score = Math.min(100, Math.max(0, Math.round(points)));
  if (!relevant) score = Math.min(score, 49);
  const clean = candidate.historyClean || (candidate.topicChanges === 0 && candidate.dropped !== undefined && candidate.dropped <= 1);
  let decision: Decision;
  if (prohibited.length || trademarks.length || candidate.topicChanges >= 2) decision = "Hard reject";
  else if (score >= 75 && dp >= 30 && strong && clean) decision = "Buy candidate";
  else if (score >= 50 && relevant && (dp >= 15 || authorityLinks > 0)) decision = "Review";
  else decision = "Reject";
  return { ...candidate, score, decision, reasons, risks };
}

export function rankCandidates(candidates: readonly Candidate[], context: ScoringContext, tld: string): ScoredCandidate[] {
  return candidates
    .filter((c) => tld === "all" || c.domain.endsWith(`.${tld}`))
    .map((c) => scoreCandidate(c, context))
    .sort((a, b) => b.score - a.score);
}

export interface TableFilters {
  decision: string;
  score: string;
  minDp: string;
}

export function filterRanked(ranked: readonly ScoredCandidate[], filters: TableFilters): ScoredCandidate[] {
  const minDp = Number(filters.minDp) || 0;
  return ranked.filter((c) => {
    if (filters.decision !== "all" && c.decision !== filters.decision) return false;
    if (filters.score === "75" && c.score < 75) return false;
    if (filters.score === "50" && c.score < 50) return false;
    if (filters.score === "under-50" && c.score >= 50) return false;
    return c.dp >= minDp;
  });
}

export const decisionClass = (decision: Decision): string => decision.toLowerCase().replace(/ /g, "-");

export function evidenceText(candidate: ScoredCandidate): string {
  const items = [...candidate.reasons, ...candidate.risks].slice(0, 4);
  return items.length ? items.join(" · ") : "Insufficient evidence";
}

// The marketplace whose domain-name search the "Verify" link opens.
export const MARKETPLACE_ORIGIN = "https://www.expireddomains.net";

export function verifyUrl(domain: string, origin = MARKETPLACE_ORIGIN): string {
  return `${origin}/domain-name-search/?q=${encodeURIComponent(domain)}&searchinit=1`;
}

export const SYNC_STALE_MS = 360 * 60_000;

export function syncIsStale(lastSync: string, now: number = Date.now()): boolean {
  const at = Date.parse(lastSync);
  return !lastSync || !Number.isFinite(at) || now - at > SYNC_STALE_MS;
}
