// The publishing gates of a draft: eight local checks that decide whether a saved document may
// leave for the content management system. Pure; recomputed on every edit.
import type { JsonRecord } from "../../core/commands";

export const INTENTS = ["Informational", "Commercial", "Transactional", "Tool", "Local"] as const;

export interface Gate {
  name: string;
  pass: boolean;
  detail: string;
  fix: string;
}

export interface GateInput {
  topic: string;
  intent: string;
  uniqueValue: string;
  sources: string;
  draft: string;
  rows: readonly InventoryRow[];
}

// A crawl row reduced to what the gates and the inventory read, its title tokens taken once.
export interface InventoryRow {
  url: string;
  title: string;
  h1: string;
  wordCount: number;
  tokens: Set<string>;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function contentTokens(value: string): Set<string> {
  const cleaned = value.toLowerCase().replace(/[^a-z0-9ąćęłńóśźż ]/g, " ");
  const tokens = new Set<string>();
  for (const token of cleaned.split(/\s+/)) if (token.length > 3) tokens.add(token);
  return tokens;
}

export function inventoryRows(rows: readonly JsonRecord[]): InventoryRow[] {
  return rows.map((row) => {
    const title = text(row.title);
    const h1 = text(row.h1);
    const words = typeof row.wordCount === "number" ? row.wordCount : 0;
    return { url: text(row.url), title, h1, wordCount: words, tokens: contentTokens(`${title} ${h1}`) };
  });
}

export const wordCount = (value: string): number => value.trim().split(/\s+/).filter((w) => w !== "").length;

const firstWord = (value: string): string => value.trim().toLowerCase().split(/\s+/)[0] ?? "";
const has = (haystack: string, needle: string): boolean => needle !== "" && haystack.toLowerCase().includes(needle.toLowerCase());
const URL_MARK = /https?:\/\//i;
// A percentage ("12%", "4.5%", "3,2%") or a number of four or more digits standing alone.
const NUMERIC_CLAIM = /\b\d+(?:[.,]\d+)?%|\b\d{4,}\b/;
const HEADING = /^#{1,3} |<h[1-3][\s>/]/im;

export function bestMatch(topic: string, draft: string, rows: readonly InventoryRow[]): { row: InventoryRow; score: number } | undefined {
  const own = contentTokens(`${topic} ${draft.slice(0, 4000)}`);
  let best: { row: InventoryRow; score: number } | undefined;
  for (const row of rows) {
    let shared = 0;
    const [small, large] = own.size <= row.tokens.size ? [own, row.tokens] : [row.tokens, own];
    for (const token of small) if (large.has(token)) shared += 1;
    const score = shared / Math.max(1, small.size);
    if (!best || score > best.score) best = { row, score };
  }
  return best;
}

export function qualityGates(input: GateInput): Gate[] {
  const draft = input.draft.trim();
  const topic = input.topic;
  const value = input.uniqueValue.trim();
  const sourced = URL_MARK.test(`${input.sources}\n${draft}`);
  const claims = NUMERIC_CLAIM.test(draft);
  const words = wordCount(draft);
  const headed = HEADING.test(draft);
  const match = input.rows.length > 0 ? bestMatch(topic, draft, input.rows) : undefined;
  const lower = draft.toLowerCase();
  return [
    {
      name: "Search intent",
      pass: topic.length > 2 && has(draft, firstWord(topic)),
      detail: `Target: ${input.intent}`,
      fix: `Rewrite the opening and structure to directly satisfy ${input.intent.toLowerCase()} intent for “${topic}”.`,
    },
    {
      name: "Evidence and sources",
      pass: sourced,
      detail: sourced ? "At least one source URL found" : "No source URL found",
      fix: "Add a Sources section using only supplied primary source URLs; mark unsupported claims for verification.",
    },
    {
      name: "Statistics verification",
      pass: !claims || sourced,
      detail: claims ? "Numeric claims detected" : "No unverifiable numeric claims detected",
      fix: "Audit every statistic and date. Remove or qualify any number without a primary source URL.",
    },
    {
      name: "Original site value",
      pass: value.length >= 30 && has(draft, firstWord(value)),
      detail: value ? "Project-specific value supplied" : "Proprietary evidence missing",
      fix: `Add this project-specific value concretely: ${value || "first-party data, tests, expert experience or original examples"}.`,
    },
    {
      name: "Cannibalization",
      pass: !match || match.score < 0.7,
      detail: match ? `${Math.round(match.score * 100)}% overlap: ${match.row.url}` : "No crawl inventory",
      fix: match
        ? `Differentiate from ${match.row.url}, target a separate intent, or consolidate instead of publishing.`
        : "Compare the draft with a crawl before publishing.",
    },
    {
      name: "Readable structure",
      pass: headed && words >= 250,
      detail: `${words} words; headings ${headed ? "found" : "missing"}`,
      fix: "Add an answer-first introduction and logical H1/H2/H3 structure; expand only with useful evidence.",
    },
    {
      name: "FAQ coverage",
      pass: /\bfaq\b/.test(lower) || lower.includes("frequently asked") || lower.includes("people also ask"),
      detail: "",
      fix: "Add concise, non-duplicative answers to real related questions.",
    },
    {
      name: "Structured data",
      pass: lower.includes("schema.org") || lower.includes("application/ld+json") || lower.includes('"@context"'),
      detail: "",
      fix: "Generate valid JSON-LD only for content visibly present on the page.",
    },
  ].map((gate) => {
    if (gate.name === "FAQ coverage") return { ...gate, detail: gate.pass ? "FAQ found" : "FAQ missing" };
    if (gate.name === "Structured data") return { ...gate, detail: gate.pass ? "Schema found" : "Schema missing" };
    return gate;
  });
}

// The extra context of "Fix failed gates with AI": each failing gate with its fix.
export function repairRequest(gates: readonly Gate[]): string {
  const lines = gates.filter((g) => !g.pass).map((g) => `- ${g.name}: ${g.fix}`);
  return `Mandatory failed-gate fixes:\n${lines.join("\n")}\nDo not invent citations, statistics or first-party evidence.`;
}

export interface GenerationInput {
  topic: string;
  draft: string;
  intent: string;
  uniqueValue: string;
  sources: string;
  // The latest crawl's pages; the context carries as many of them as fit, most relevant first.
  rows: readonly InventoryRow[];
  extra?: string;
}

// The longest context the web service accepts, in characters (Unicode scalar values, as it counts).
export const CONTEXT_LIMIT = 40_000;
const INVENTORY_LINES = 500;

export const CONTEXT_TOO_LONG =
  "The draft, sources and notes are longer than the 40,000 characters the AI service accepts. Shorten them and try again.";

const BRIEF_LEAD =
  "Create a research-led brief with intent, audience, evidence requirements, unique value, internal links, risks and explicit quality gates.";

// UTF-16 units less one for each surrogate pair: the count of Unicode scalar values.
const scalarLength = (value: string): number => value.length - (value.match(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g)?.length ?? 0);

const inventoryLine = (row: InventoryRow): string => `${row.url} | ${row.title} | H1: ${row.h1} | words: ${row.wordCount}`;

// The pages in the order the context takes them: those sharing the most words with the topic
// (twice as much as with the draft's opening), then with the draft, then in crawl order.
export function rankedInventory(topic: string, draft: string, rows: readonly InventoryRow[]): InventoryRow[] {
  const topicTokens = contentTokens(topic);
  const draftTokens = contentTokens(draft.slice(0, 4000));
  const scored = rows.map((row, index) => {
    const words = new Set([...row.tokens, ...contentTokens(row.url.replace(/[/._?=&#:-]+/g, " "))]);
    let score = 0;
    for (const token of words) score += (topicTokens.has(token) ? 2 : 0) + (draftTokens.has(token) ? 1 : 0);
    return { row, index, score };
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((s) => s.row);
}

// The site inventory as the context carries it: up to 500 lines, most relevant first, within
// `budget` characters.
export function siteInventory(rows: readonly InventoryRow[], budget = Number.POSITIVE_INFINITY): string {
  const lines: string[] = [];
  let used = 0;
  for (const row of rows) {
    if (lines.length === INVENTORY_LINES) break;
    const line = inventoryLine(row);
    const cost = scalarLength(line) + (lines.length > 0 ? 1 : 0);
    if (used + cost > budget) continue;
    lines.push(line);
    used += cost;
  }
  return lines.join("\n");
}

// The context of a generation: the user's own texts as typed, and the crawl inventory trimmed to
// what the service's limit leaves. Texts that alone pass the limit are refused here, before any
// AI call, with a message saying what to do.
export function generationContext(task: string, input: GenerationInput): string {
  const lead = task === "brief" ? `${BRIEF_LEAD}\n` : "";
  const before = [
    input.draft,
    input.intent ? `Search intent: ${input.intent}` : "",
    input.uniqueValue ? `Required unique value: ${input.uniqueValue}` : "",
    input.sources ? `Primary sources:\n${input.sources}` : "",
  ].filter((part) => part !== "");
  const after = input.extra ? [input.extra] : [];
  const own = lead + [...before, ...after].join("\n\n");
  if (scalarLength(own) > CONTEXT_LIMIT) throw new Error(CONTEXT_TOO_LONG);
  const heading = "Existing site inventory:\n";
  const separators = (before.length > 0 ? 2 : 0) + (after.length > 0 ? 2 : 0);
  const budget = CONTEXT_LIMIT - scalarLength(own) - separators - heading.length;
  const inventory = budget > 0 ? siteInventory(rankedInventory(input.topic, input.draft, input.rows), budget) : "";
  const parts = [...before, ...(inventory ? [heading + inventory] : []), ...after];
  return lead + parts.join("\n\n");
}
