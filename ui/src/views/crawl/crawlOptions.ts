// The crawl form's options as the person edits them, and their conversion into the options
// record the core's crawl job reads. Lists and maps are edited as text and split only when a
// crawl starts, so a half-typed line never loses what was typed.
import type { JsonRecord } from "../../core/commands";

export type RenderMode = "static" | "javascript";

export interface FormOptions {
  userAgent: string;
  timeout: number;
  respectRobots: boolean;
  includeRegex: string;
  excludeRegex: string;
  customRobotsRules: string;
  maxDepth: number;
  maxPageSizeKb: number;
  maxLinksPerPage: number;
  maxRedirects: number;
  removeQuery: boolean;
  concurrency: number;
  customHeaders: Record<string, string>;
  proxyUrl: string;
  pacScript: string;
  cookies: string;
  stripParameters: string;
  preserveParameters: string;
  stripParameterRegex: string;
  sortQueryParameters: boolean;
  removeEmptyParameters: boolean;
  rewritePattern: string;
  rewriteReplacement: string;
  rewriteRules: string;
  loginUrl: string;
  loginFields: string;
  contentAreaSelector: string;
  excludeContentSelectors: string;
  languageToolEnabled: boolean;
  languageToolUrl: string;
  languageToolLanguage: string;
  languageToolMaxChars: number;
}

export interface ExtractionSchema {
  id: number;
  name: string;
  mode: string;
  expression: string;
}

// Key order here is the order the options are sent and archived in.
export const DEFAULT_FORM_OPTIONS: Readonly<FormOptions> = Object.freeze({
  userAgent: "Larkspan/0.1",
  timeout: 20,
  respectRobots: true,
  includeRegex: "",
  excludeRegex: "",
  customRobotsRules: "",
  maxDepth: 0,
  maxPageSizeKb: 0,
  maxLinksPerPage: 0,
  maxRedirects: 10,
  removeQuery: false,
  concurrency: 4,
  customHeaders: {},
  proxyUrl: "",
  pacScript: "",
  cookies: "",
  stripParameters: "utm_source,utm_medium,utm_campaign,gclid,fbclid",
  preserveParameters: "",
  stripParameterRegex: "",
  sortQueryParameters: false,
  removeEmptyParameters: false,
  rewritePattern: "",
  rewriteReplacement: "",
  rewriteRules: "",
  loginUrl: "",
  loginFields: "",
  contentAreaSelector: "",
  excludeContentSelectors: "nav\nfooter\naside\n.cookie-banner",
  languageToolEnabled: false,
  languageToolUrl: "http://localhost:8010/v2/check",
  languageToolLanguage: "auto",
  languageToolMaxChars: 20000,
});

export const FORM_KEYS = Object.keys(DEFAULT_FORM_OPTIONS) as (keyof FormOptions)[];

// List keys kept as comma-separated text; the other list keys are one item per line.
const COMMA_KEYS = new Set<keyof FormOptions>(["stripParameters", "preserveParameters"]);

function splitComma(text: string): string[] {
  return text.split(",").map((p) => p.trim()).filter((p) => p !== "");
}

function splitLines(text: string): string[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");
}

// "Name: value" lines; the first ":" separates, so a value may itself hold colons.
export function parseHeaderText(text: string): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf(":");
    if (at < 0) continue;
    const name = line.slice(0, at).trim();
    const value = line.slice(at + 1).trim();
    if (name !== "" && value !== "") headers[name] = value;
  }
  return headers;
}

// "name=value" lines; an empty value is a real value (a field sent blank).
export function parseLoginFields(text: string): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf("=");
    if (at < 0) continue;
    const name = line.slice(0, at).trim();
    if (name !== "") fields[name] = line.slice(at + 1).trim();
  }
  return fields;
}

export function buildCrawlOptions(
  form: FormOptions,
  headerText: string,
  renderMode: RenderMode,
  schemas: readonly ExtractionSchema[],
): JsonRecord {
  const out: JsonRecord = {};
  for (const key of FORM_KEYS) {
    const value = form[key];
    switch (key) {
      case "maxDepth":
        if (value !== 0) out[key] = value;
        break;
      case "customHeaders":
        out[key] = parseHeaderText(headerText);
        break;
      case "stripParameters":
      case "preserveParameters":
        out[key] = splitComma(String(value));
        break;
      case "rewriteRules":
      case "excludeContentSelectors":
      case "customRobotsRules":
        out[key] = splitLines(String(value));
        break;
      case "loginFields":
        out[key] = parseLoginFields(String(value));
        break;
      default:
        out[key] = value;
    }
  }
  out.renderJavascript = renderMode === "javascript";
  out.customExtractions = schemas.map((s) => ({ name: s.name, mode: s.mode, expression: s.expression }));
  return out;
}

function toText(key: keyof FormOptions, value: unknown): string {
  if (Array.isArray(value)) return value.map(String).join(COMMA_KEYS.has(key) ? "," : "\n");
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return String(DEFAULT_FORM_OPTIONS[key]);
}

// Converts a stored value to the key's form type; what cannot be read takes the default.
function coerce<K extends keyof FormOptions>(key: K, value: unknown): FormOptions[K] {
  const fallback = DEFAULT_FORM_OPTIONS[key];
  if (value === null || value === undefined) return fallback;
  if (typeof fallback === "number") {
    const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
    return (Number.isFinite(n) ? n : fallback) as FormOptions[K];
  }
  if (typeof fallback === "boolean") {
    if (typeof value === "boolean") return value as FormOptions[K];
    if (value === "true" || value === "false") return (value === "true") as FormOptions[K];
    return fallback;
  }
  if (typeof fallback === "string") return toText(key, value) as FormOptions[K];
  return fallback;
}

// The form as it opens: the account settings where they hold a value, else the defaults. The
// secrets (cookies, login) and the header map are never prefilled from the settings.
export function formOptionsFromSettings(settings: JsonRecord | null | undefined): FormOptions {
  const form = { ...DEFAULT_FORM_OPTIONS } as FormOptions;
  const source = settings ?? {};
  for (const key of FORM_KEYS) {
    (form as unknown as Record<string, unknown>)[key] = coerce(key, source[key]);
  }
  form.customHeaders = {};
  form.cookies = "";
  form.loginUrl = "";
  form.loginFields = "";
  return form;
}

export function headerTextFromSettings(settings: JsonRecord | null | undefined): string {
  const value = settings?.customHeaders;
  if (typeof value === "string") return value;
  if (value && typeof value === "object" && !Array.isArray(value)) {
    return Object.entries(value as Record<string, unknown>)
      .map(([name, v]) => `${name}: ${String(v)}`)
      .join("\n");
  }
  return "";
}

// Archived profiles never hold the keys that may carry credentials.
const ARCHIVE_EXCLUDED = new Set<keyof FormOptions>(["cookies", "loginFields", "customHeaders", "proxyUrl"]);

export function profileConfigJson(form: FormOptions, renderMode: RenderMode): string {
  const out: Record<string, unknown> = {};
  for (const key of FORM_KEYS) if (!ARCHIVE_EXCLUDED.has(key)) out[key] = form[key];
  out.renderMode = renderMode;
  out.headerText = "";
  return JSON.stringify(out);
}

const RESTORED_KEYS: readonly (keyof FormOptions)[] = [
  "userAgent", "timeout", "respectRobots", "includeRegex", "excludeRegex", "customRobotsRules",
  "maxDepth", "maxPageSizeKb", "maxLinksPerPage", "maxRedirects", "removeQuery", "concurrency",
  "pacScript", "stripParameters", "preserveParameters", "stripParameterRegex", "sortQueryParameters",
  "removeEmptyParameters", "rewritePattern", "rewriteReplacement", "rewriteRules",
  "contentAreaSelector", "excludeContentSelectors",
];

// Applies a stored profile to the form. Keys the profile lacks keep their current values; the
// login URL and the spelling-check settings are not restored. Throws on unreadable JSON.
export function restoreProfile(
  form: FormOptions,
  renderMode: RenderMode,
  configJson: string,
): { form: FormOptions; renderMode: RenderMode } {
  const parsed: unknown = JSON.parse(configJson);
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("the profile is not an object");
  const stored = parsed as Record<string, unknown>;
  const next = { ...form };
  for (const key of RESTORED_KEYS) {
    if (key in stored && stored[key] !== null && stored[key] !== undefined) {
      (next as unknown as Record<string, unknown>)[key] = coerce(key, stored[key]);
    }
  }
  const mode = stored.renderMode;
  return { form: next, renderMode: mode === "static" || mode === "javascript" ? mode : renderMode };
}
