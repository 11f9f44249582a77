// The Help Center's document: its shape, the completeness rule, the cached load, search, the
// questions of a topic and the contact form's checks. Pure apart from the load.
import { invoke } from "../../core/commands";
import { VIEW_NAMES } from "../../frame/views";
import { apiRequest } from "../../service/api";

export interface HelpTopic {
  id: string;
  icon: string;
  accent: string;
  title: string;
  description: string;
  articleTitle: string;
  articleBody: string[];
  faq?: { question: string; answer: string }[];
  // The views the topic is about, by their names in the window; the topic page links to them.
  views?: string[];
}

export interface HelpDocument {
  version: string;
  title: string;
  subtitle: string;
  brand: string;
  searchPlaceholder: string;
  noResultsText: string;
  topics: HelpTopic[];
  featured: { articleId: string; eyebrow: string; title: string; summary: string; ctaLabel: string };
  quickTips: { title: string; items: string[]; ctaLabel: string };
  support: { title: string; description: string; ctaLabel: string; email: string };
}

export const HELP_CACHE_KEY = "help-center:v1";
const ICONS = new Set(["globe", "shield", "chart", "link", "users", "sliders"]);
const ACCENTS = new Set(["emerald", "cyan", "violet", "amber", "blue", "rose"]);

const filled = (v: unknown): boolean => typeof v === "string" && v !== "";
const record = (v: unknown): Record<string, unknown> | undefined =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;

export function isCompleteDocument(value: unknown): value is HelpDocument {
  const d = record(value);
  if (!d) return false;
  const topics = d.topics;
  return (
    filled(d.version) &&
    filled(d.title) &&
    filled(d.searchPlaceholder) &&
    Array.isArray(topics) &&
    topics.length > 0 &&
    filled(record(d.featured)?.articleId) &&
    Array.isArray(record(d.quickTips)?.items) &&
    filled(record(d.support)?.email)
  );
}

// Names outside the known sets draw as an open book / the default accent.
export const iconOf = (topic: HelpTopic): string => (ICONS.has(topic.icon) ? topic.icon : "book");
export const accentClass = (topic: HelpTopic): string => `help-accent-${ACCENTS.has(topic.accent) ? topic.accent : "emerald"}`;

// The views a topic links to: the names it lists that the window has, each once, in its order.
export function topicViews(topic: HelpTopic): string[] {
  const listed = Array.isArray(topic.views) ? topic.views : [];
  return [...new Set(listed.filter((v): v is string => typeof v === "string" && VIEW_NAMES.includes(v)))];
}

let loading: Promise<HelpDocument> | undefined;

async function loadOnce(): Promise<HelpDocument> {
  const cached = await invoke("load_help_center_cache", { cacheKey: HELP_CACHE_KEY });
  const content = cached?.content;
  if (cached?.isFresh === true && isCompleteDocument(content)) return content;
  try {
    const answer = await apiRequest<unknown>("/help-center", { silent: true });
    if (!isCompleteDocument(answer)) throw new Error("The Help Center response is incomplete.");
    await invoke("save_help_center_cache", { cacheKey: HELP_CACHE_KEY, content: answer as unknown as Record<string, unknown> });
    return answer;
  } catch (reason) {
    // An older complete copy is better than no help at all (offline, service down).
    if (isCompleteDocument(content)) return content;
    throw reason;
  }
}

// One load at a time: a view opened again while a load runs shares it.
export function loadHelpDocument(): Promise<HelpDocument> {
  if (loading) return loading;
  const started = loadOnce();
  loading = started;
  const forget = () => {
    if (loading === started) loading = undefined;
  };
  started.then(forget, forget);
  return started;
}

export function searchTopics(topics: HelpTopic[], search: string): HelpTopic[] {
  const needle = search.trim().toLocaleLowerCase();
  if (!needle) return topics;
  return topics.filter((t) =>
    [t.title, t.description, t.articleTitle, ...t.articleBody].join(" ").toLocaleLowerCase().includes(needle),
  );
}

export function topicQuestions(topic: HelpTopic): { question: string; answer: string }[] {
  if (topic.faq && topic.faq.length > 0) return topic.faq;
  return topic.articleBody.map((answer, i) => ({
    question: i === 0 ? `What should I know about ${topic.title}?` : "What is the next step?",
    answer,
  }));
}

// The form's refusal, or null when it may be sent.
export function contactProblem(subject: string, message: string): string | null {
  if (subject.trim().length < 3) return "Subject must have at least 3 characters.";
  const length = message.trim().length;
  if (length < 10) return `Message must have at least 10 characters. Current length: ${length}.`;
  return null;
}

// Where a support message goes on this installation: the support address the account's mail
// settings name (their sender when none is named), nowhere but the service's own store when mail
// is not set up, or unknown while the settings cannot be read.
export type MailTarget = { kind: "checking" } | { kind: "mail"; address: string } | { kind: "stored" } | { kind: "unknown" };

export function mailTargetOf(answer: unknown): MailTarget {
  const list = record(answer)?.providers;
  if (!Array.isArray(list)) return { kind: "unknown" };
  const smtp = list.map(record).find((p) => p?.provider === "smtp");
  if (!smtp || smtp.state === "not_configured") return { kind: "stored" };
  const settings = record(smtp.settings) ?? {};
  const address = [settings.supportAddress, settings.sender].find(filled);
  return typeof address === "string" ? { kind: "mail", address } : { kind: "unknown" };
}

export function mailTargetLine(target: MailTarget): string {
  switch (target.kind) {
    case "checking":
      return "Checking where messages go on this installation…";
    case "mail":
      return `Your message is e-mailed to ${target.address}, the support address in this installation's mail settings, with your account's e-mail address to reply to.`;
    case "stored":
      return "Mail is not set up on this installation, so nobody is e-mailed: the message is only kept by the web service on this computer. Set up E-mail in Settings → Integrations to send it to a support address.";
    case "unknown":
      return "The mail settings could not be read. The message is kept by the web service on this computer and e-mailed only if mail is set up.";
  }
}

// The status line after a message was taken: the service names the address only when the mail
// went out.
export function sentLine(answer: unknown, target: MailTarget): string {
  const mailedTo = record(answer)?.mailedTo;
  if (filled(mailedTo)) return `Message stored and on its way to ${String(mailedTo)} through your mail settings.`;
  if (target.kind === "mail") return "Message saved on this computer, but the mail server did not take it. See E-mail in Settings → Integrations.";
  return "Message saved by the web service on this computer. Nobody was e-mailed.";
}
