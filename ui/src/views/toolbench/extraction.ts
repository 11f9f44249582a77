// Extraction over fetched pages and the visual picker's helpers. Pages come from the web, so they
// are parsed with DOMParser (nothing in them runs) and every mode takes a bounded number of values.
import type { HtmlInspection, RedirectHop } from "../../core/commands";

export type ExtractionMode = "css" | "xpath" | "regex" | "javascript";

export const MAX_URLS = 1000;
export const MAX_VALUES = 100;
export const HOVER_CLASS = "__quillfen_picker_hover";
const OWN_CLASS_PREFIX = "__quillfen_";
export const PICKER_STYLE = `*{cursor:crosshair!important}.${HOVER_CLASS}{outline:3px solid #22e394!important;outline-offset:2px!important}`;

export interface InspectionResult {
  url: string;
  status: number;
  finalUrl: string;
  title: string;
  canonical: string;
  value: string;
  // What List Mode's "Redirect hops" column shows: the redirects followed, or the failure.
  redirects: string;
}

const messageOf = (reason: unknown): string => (reason instanceof Error ? reason.message : String(reason));

// The URLs of a run: trimmed lines, empty ones dropped, at most the first thousand.
export function urlLines(text: string, limit = MAX_URLS): string[] {
  const out: string[] = [];
  for (const line of text.split("\n")) {
    const url = line.trim();
    if (url) out.push(url);
    if (out.length >= limit) break;
  }
  return out;
}

// The empty text means the expression can run.
export function validateExpression(mode: ExtractionMode, expression: string, doc: Document = document): string {
  if (!expression.trim()) return "Enter an extraction expression.";
  if (mode === "javascript") return /\breturn\b/.test(expression) ? "" : "Script must return a serializable value.";
  try {
    if (mode === "regex") new RegExp(expression, "gims");
    else if (mode === "xpath") doc.evaluate(expression, doc, null, XPathResult.ANY_TYPE, null);
    // A fragment parses the selector without walking the interface's own elements.
    else doc.createDocumentFragment().querySelector(expression);
    return "";
  } catch (reason) {
    return messageOf(reason);
  }
}

export function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

const joined = (values: string[]): string => values.filter((v) => v !== "").join(" | ");

export function extractValue(mode: ExtractionMode, expression: string, inspection: HtmlInspection, doc: Document): string {
  if (mode === "javascript") {
    const result = inspection.extractionResult;
    if (typeof result === "string") return result;
    return JSON.stringify(result ?? null);
  }
  if (mode === "xpath") {
    const snapshot = doc.evaluate(expression, doc, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    const values: string[] = [];
    for (let i = 0; i < snapshot.snapshotLength; i += 1) {
      const node = snapshot.snapshotItem(i);
      if (!node) continue;
      values.push(node.nodeValue != null ? node.nodeValue.trim() : (node.textContent ?? "").trim());
    }
    return joined(values);
  }
  if (mode === "regex") {
    const values: string[] = [];
    for (const match of inspection.sourceHtml.matchAll(new RegExp(expression, "gims"))) {
      const value = match.length > 1 ? match[1] : match[0];
      values.push((value ?? "").trim());
      if (values.length >= MAX_VALUES) break;
    }
    return joined(values);
  }
  const values: string[] = [];
  for (const element of doc.querySelectorAll(expression)) {
    values.push(element.getAttribute("content") ?? element.getAttribute("href") ?? (element.textContent ?? "").trim());
    if (values.length >= MAX_VALUES) break;
  }
  return joined(values);
}

// The redirects the walk followed (each a 3xx answer with a Location), as their count and the
// chain from the requested URL to the final one: "2 hops: a (301) → b (302) → c".
export function redirectHops(chain: readonly RedirectHop[], finalUrl: string): string {
  const followed = chain.filter((hop) => hop.status >= 300 && hop.status <= 399 && hop.location !== "");
  if (followed.length === 0) return "No redirect";
  const steps = followed.map((hop) => `${hop.url} (${hop.status})`);
  return `${followed.length} ${followed.length === 1 ? "hop" : "hops"}: ${[...steps, finalUrl].join(" → ")}`;
}

export function resultOf(url: string, mode: ExtractionMode, expression: string, inspection: HtmlInspection): InspectionResult {
  const doc = parseHtml(inspection.sourceHtml ?? "");
  const chain = Array.isArray(inspection.redirectChain) ? inspection.redirectChain : [];
  const last = chain[chain.length - 1];
  return {
    url,
    status: last ? last.status : 200,
    finalUrl: inspection.finalUrl ?? "",
    title: doc.title,
    canonical: doc.querySelector('link[rel="canonical"]')?.getAttribute("href") ?? "",
    value: extractValue(mode, expression, inspection, doc),
    redirects: redirectHops(chain, inspection.finalUrl ?? ""),
  };
}

export function failedResult(url: string, reason: unknown): InspectionResult {
  return { url, status: 0, finalUrl: "", title: "", canonical: "", value: String(reason), redirects: String(reason) };
}

// The picker's preview: the rendered page without anything that could run, submit, navigate or
// embed, with a base so its relative images and styles still load from the page's site.
export function pickerPreview(inspection: HtmlInspection): string {
  const doc = parseHtml(inspection.renderedHtml || inspection.sourceHtml || "");
  for (const element of doc.querySelectorAll("script, iframe, object, embed, form, meta[http-equiv=refresh i], base")) element.remove();
  for (const element of doc.querySelectorAll("*")) {
    for (const name of element.getAttributeNames()) if (name.toLowerCase().startsWith("on")) element.removeAttribute(name);
  }
  if (/^https?:\/\//i.test(inspection.finalUrl ?? "")) {
    const base = doc.createElement("base");
    base.setAttribute("href", inspection.finalUrl);
    doc.head.prepend(base);
  }
  const style = doc.createElement("style");
  style.textContent = PICKER_STYLE;
  doc.head.append(style);
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}

function cssEscape(text: string): string {
  return typeof CSS !== "undefined" && typeof CSS.escape === "function" ? CSS.escape(text) : text.replace(/[^a-zA-Z0-9_-]/g, (c) => `\\${c}`);
}

export function selectorFor(element: Element): string {
  if (element.id) return `#${cssEscape(element.id)}`;
  const parts: string[] = [];
  const body = element.ownerDocument.body;
  let current: Element | null = element;
  while (current && current !== body && parts.length < 5) {
    let part = current.tagName.toLowerCase();
    const classes = [...current.classList].filter((name) => !name.startsWith(OWN_CLASS_PREFIX)).slice(0, 2);
    if (classes.length > 0) {
      part += classes.map((name) => `.${cssEscape(name)}`).join("");
    } else if (current.parentElement) {
      const tag = current.tagName;
      const same = [...current.parentElement.children].filter((child) => child.tagName === tag);
      if (same.length > 1) part += `:nth-of-type(${same.indexOf(current) + 1})`;
    }
    parts.unshift(part);
    current = current.parentElement;
  }
  return parts.join(" > ");
}

export const MODE_OPTIONS: { value: ExtractionMode; label: string }[] = [
  { value: "css", label: "CSS selector" },
  { value: "xpath", label: "XPath expression" },
  { value: "regex", label: "Regular expression" },
  { value: "javascript", label: "JavaScript function body" },
];

export const EXPRESSION_LABEL: Record<ExtractionMode, string> = {
  css: "CSS selector",
  xpath: "XPath expression",
  regex: "Regex pattern",
  javascript: "JavaScript function body",
};

export const EXPRESSION_PLACEHOLDER: Record<ExtractionMode, string> = {
  javascript: 'return [...document.querySelectorAll("h2")].map(node => node.textContent.trim());',
  xpath: '//meta[@name="description"]/@content',
  regex: '<meta[^>]+name="description"[^>]+content="([^"]+)"',
  css: "main h1, meta[name=description]",
};

export const isMode = (value: unknown): value is ExtractionMode =>
  value === "css" || value === "xpath" || value === "regex" || value === "javascript";
