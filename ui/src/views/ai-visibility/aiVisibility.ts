// AI Visibility's pure parts: the assistants, the records as the service sends them, the four
// rates and the day trend, all over successful runs only.

export const ENGINES = ["openai", "perplexity", "gemini", "claude", "copilot", "google-ai-overview"] as const;
export const DEFAULT_ENGINES: string[] = ["openai", "perplexity"];

// Which assistants the account has set up (GET /visibility/engines); undefined while unknown.
export interface EngineState {
  engine: string;
  configured: boolean;
  setupMessage: string;
}

export function readEngines(value: unknown): EngineState[] | undefined {
  const list = record(value).engines;
  if (!Array.isArray(list)) return undefined;
  return list.map((item) => {
    const r = record(item);
    return { engine: text(r.engine), configured: r.configured === true, setupMessage: text(r.setupMessage) };
  });
}

// A new prompt's assistants: the defaults that are set up, never one that is not (and none
// while that is unknown).
export function defaultEngines(states: EngineState[] | undefined): string[] {
  if (!states) return [];
  return DEFAULT_ENGINES.filter((engine) => states.some((s) => s.engine === engine && s.configured));
}

export const isSetUp = (states: EngineState[] | undefined, engine: string): boolean =>
  !states || states.some((s) => s.engine === engine && s.configured);

export const engineLabel = (engine: string): string => (engine === "openai" ? "AI assistant" : engine);

export interface TrackedPrompt {
  id: number;
  projectId: string;
  prompt: string;
  engines: string[];
  competitors: string[];
}

export interface ArchivedAnswer {
  id: number;
  engine: string;
  answer: string;
  citations: string[];
  competitorMentions: unknown[];
  mentioned: boolean;
  sentiment: string;
  sentimentMethod: string;
  createdAt: string;
  error?: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function readPrompts(value: unknown): TrackedPrompt[] {
  return (Array.isArray(value) ? value : []).map((item) => {
    const r = record(item);
    return {
      id: Number(r.id),
      projectId: r.projectId === undefined || r.projectId === null ? "" : String(r.projectId),
      prompt: text(r.prompt),
      engines: texts(r.engines),
      competitors: texts(r.competitors),
    };
  });
}

export function readAnswers(value: unknown): ArchivedAnswer[] {
  return (Array.isArray(value) ? value : []).map((item) => {
    const r = record(item);
    return {
      id: Number(r.id),
      engine: text(r.engine),
      answer: text(r.answer),
      citations: texts(r.citations),
      competitorMentions: Array.isArray(r.competitorMentions) ? r.competitorMentions : [],
      mentioned: r.mentioned === true,
      sentiment: text(r.sentiment),
      sentimentMethod: text(r.sentimentMethod) || "heuristic",
      createdAt: text(r.createdAt),
      error: typeof r.error === "string" && r.error !== "" ? r.error : undefined,
    };
  });
}

export function splitCompetitors(raw: string): string[] {
  return raw
    .split(",")
    .map((name) => name.trim())
    .filter((name) => name !== "");
}

export interface Rates {
  runs: number;
  mentionRate: number;
  citationRate: number;
  shareOfVoice: number;
}

export function rates(answers: ArchivedAnswer[]): Rates {
  const ok = answers.filter((a) => !a.error);
  const runs = ok.length;
  const mentioned = ok.filter((a) => a.mentioned).length;
  const cited = ok.filter((a) => a.citations.length > 0).length;
  const competitors = ok.reduce((sum, a) => sum + a.competitorMentions.length, 0);
  const pct = (part: number, whole: number) => (whole === 0 ? 0 : Math.round((part / whole) * 100));
  return {
    runs,
    mentionRate: pct(mentioned, runs),
    citationRate: pct(cited, runs),
    shareOfVoice: pct(mentioned, mentioned + competitors),
  };
}

export interface TrendDay {
  day: string;
  label: string;
  runs: number;
  mentions: number;
  citations: number;
  mentionRate: number;
  citationRate: number;
}

export const TREND_DAYS = 14;

// Days with answers only, by the date text the service wrote, the latest fourteen of them.
export function trend(answers: ArchivedAnswer[]): TrendDay[] {
  const days = new Map<string, { runs: number; mentions: number; citations: number }>();
  for (const a of answers) {
    if (a.error) continue;
    const day = a.createdAt.slice(0, 10);
    const entry = days.get(day) ?? { runs: 0, mentions: 0, citations: 0 };
    entry.runs += 1;
    if (a.mentioned) entry.mentions += 1;
    if (a.citations.length > 0) entry.citations += 1;
    days.set(day, entry);
  }
  return [...days.entries()]
    .sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0))
    .slice(-TREND_DAYS)
    .map(([day, e]) => ({
      day,
      label: day.slice(5),
      ...e,
      mentionRate: (e.mentions / e.runs) * 100,
      citationRate: (e.citations / e.runs) * 100,
    }));
}
