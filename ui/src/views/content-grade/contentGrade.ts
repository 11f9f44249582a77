// The grade of a Markdown draft: nine pass/fail checks against the competitor benchmark, the
// project's brand-voice rules and the approved writing examples; the score is the share of the
// checks that had something to judge. Pure; recomputed on every edit.

export interface BrandVoice {
  projectId: number;
  tone: string;
  audience: string;
  requiredTerms: string;
  forbiddenClaims: string;
  examples: string;
  [key: string]: unknown;
}

export const defaultVoice = (projectId: number): BrandVoice => ({
  projectId,
  tone: "Clear, evidence-first and technically precise",
  audience: "",
  requiredTerms: "",
  forbiddenClaims: "guaranteed rankings, fabricated statistics",
  examples: "",
});

export interface Benchmark {
  pages: number;
  avgWords: number;
  avgHeadings: number;
  terms: string[];
}

export interface GradeCheck {
  name: string;
  pass: boolean;
  // False when there is nothing to judge (no draft, no benchmark, no rule of that kind): such a
  // check neither passes nor counts towards the score, and its detail says what it waits for.
  judged: boolean;
  detail?: string;
}

export interface Grade {
  words: number;
  headings: number;
  checks: GradeCheck[];
  score: number;
  similarity: number | null;
  covered: string[];
  missing: string[];
}

export const termList = (value: string): string[] =>
  value
    .split(/[\n,;]/)
    .map((t) => t.trim())
    .filter((t) => t !== "");

const words = (value: string): string[] => value.split(/\s+/).filter((w) => w !== "");

interface VoiceShape {
  vocabulary: Set<string>;
  sentenceLength: number;
  wordLength: number;
}

function shape(value: string): VoiceShape {
  const sentences = value
    .split(/[.!?]+/)
    .map((s) => s.trim())
    .filter((s) => s !== "").length;
  const found = value.toLowerCase().match(/[a-ząćęłńóśźż]{3,}/g) ?? [];
  const letters = found.reduce((sum, w) => sum + w.length, 0);
  return {
    vocabulary: new Set(found),
    sentenceLength: found.length / Math.max(1, sentences),
    wordLength: letters / Math.max(1, found.length),
  };
}

const closeness = (draft: number, examples: number): number =>
  1 - Math.min(1, Math.abs(draft - examples) / Math.max(1, examples));

// How close the draft's structure is to the approved examples, 0 to 100; null when either is blank.
export function voiceMatch(draft: string, examples: string): number | null {
  if (draft.trim() === "" || examples.trim() === "") return null;
  const a = shape(draft);
  const b = shape(examples);
  let shared = 0;
  for (const word of a.vocabulary) if (b.vocabulary.has(word)) shared += 1;
  const union = a.vocabulary.size + b.vocabulary.size - shared;
  const overlap = shared / Math.max(1, union);
  return Math.round(
    (0.35 * overlap + 0.45 * closeness(a.sentenceLength, b.sentenceLength) + 0.2 * closeness(a.wordLength, b.wordLength)) * 100,
  );
}

// Terms of one competitor page: words longer than five characters, its 30 most frequent.
export function pageTerms(bodyText: string): { words: number; terms: string[] } {
  const all = words(bodyText);
  const counts = new Map<string, number>();
  for (const word of all) {
    const term = word.toLowerCase().replace(/[^a-z0-9ąćęłńóśźż-]/g, "");
    if (term.length > 5) counts.set(term, (counts.get(term) ?? 0) + 1);
  }
  const terms = [...counts.entries()].sort((x, y) => y[1] - x[1]).slice(0, 30).map(([term]) => term);
  return { words: all.length, terms };
}

export function benchmarkOf(pages: readonly { words: number; headings: number; terms: readonly string[] }[]): Benchmark {
  const n = pages.length;
  const seen = new Map<string, number>();
  for (const page of pages) for (const term of new Set(page.terms)) seen.set(term, (seen.get(term) ?? 0) + 1);
  const needed = Math.max(2, Math.ceil(0.3 * n));
  const terms = [...seen.entries()]
    .filter(([, count]) => count >= needed)
    .sort((x, y) => y[1] - x[1])
    .slice(0, 30)
    .map(([term]) => term);
  return {
    pages: n,
    avgWords: Math.round(pages.reduce((s, p) => s + p.words, 0) / Math.max(1, n)),
    avgHeadings: Math.round(pages.reduce((s, p) => s + p.headings, 0) / Math.max(1, n)),
    terms,
  };
}

export function gradeDraft(draft: string, query: string, benchmark: Benchmark | null, voice: BrandVoice): Grade {
  const lower = draft.toLowerCase();
  const contains = (term: string) => lower.includes(term.toLowerCase());
  const wordTotal = words(draft).length;
  const headings = draft.split("\n").filter((line) => /^#{1,3}\s/.test(line)).length;
  const similarity = voiceMatch(draft, voice.examples);
  const terms = benchmark?.terms ?? [];
  const covered = terms.filter(contains);
  const missing = terms.filter((t) => !contains(t));
  const queryWord = query.toLowerCase().split(" ")[0] ?? "";
  const firstParagraph = words(draft.split("\n\n")[0] ?? "").length;
  const measured = benchmark !== null && benchmark.pages > 0;
  const noBenchmark = benchmark === null ? "Load a competitor benchmark" : "No competitor page could be measured";
  const required = termList(voice.requiredTerms);
  const forbidden = termList(voice.forbiddenClaims);
  const written = draft.trim() !== "";
  const check = (name: string, judged: boolean, pass: boolean, waiting: string, detail?: string): GradeCheck =>
    !written
      ? { name, pass: false, judged: false, detail: "Nothing written yet" }
      : judged
        ? { name, pass, judged, ...(detail === undefined ? {} : { detail }) }
        : { name, pass: false, judged, detail: waiting };
  const checks: GradeCheck[] = [
    check("Intent in opening", query !== "", lower.slice(0, 500).includes(queryWord), "Enter the target query"),
    check("Competitor-supported depth", measured, measured && wordTotal >= 0.7 * benchmark.avgWords, noBenchmark),
    check("Useful heading structure", measured, measured && headings >= Math.max(2, 0.6 * benchmark.avgHeadings), noBenchmark),
    check("Semantic coverage", measured && terms.length > 0, covered.length >= Math.min(8, 0.4 * terms.length), measured ? "The benchmark found no shared topics" : noBenchmark),
    check("Required brand terminology", required.length > 0, required.every(contains), "No required terms in the brand voice"),
    check("Forbidden claims absent", forbidden.length > 0, !forbidden.some(contains), "No forbidden claims in the brand voice"),
    check("Approved-example style", similarity !== null, similarity !== null && similarity >= 55, "Add an approved example", `${similarity ?? 0}% structural similarity`),
    check("Cited evidence", true, draft.includes("http://") || draft.includes("https://"), ""),
    check("Answer-first passage", true, firstParagraph >= 25 && firstParagraph <= 90, ""),
  ];
  const judged = checks.filter((c) => c.judged).length;
  const passed = checks.filter((c) => c.pass).length;
  return { words: wordTotal, headings, checks, score: judged === 0 ? 0 : Math.round((passed / judged) * 100), similarity, covered, missing };
}
