// Shows what the URL options do to one address, in the page alone (the core is not asked).
import type { FormOptions } from "./crawlOptions";

export type RulePreview =
  | { ok: true; url: string; steps: string[] }
  | { ok: false; error: string };

type PreviewOptions = Pick<
  FormOptions,
  | "removeQuery" | "stripParameters" | "preserveParameters" | "stripParameterRegex"
  | "sortQueryParameters" | "removeEmptyParameters" | "rewritePattern" | "rewriteReplacement"
  | "rewriteRules"
>;

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

function nameSet(text: string): Set<string> {
  return new Set(text.split(",").map((p) => p.trim()).filter((p) => p !== ""));
}

export function previewUrlRules(previewText: string, startUrl: string, options: PreviewOptions): RulePreview {
  const input = previewText.trim() || startUrl.trim();
  if (input === "") return { ok: false, error: "Enter a URL to preview." };
  let url: URL;
  try {
    url = new URL(input);
  } catch (reason) {
    return { ok: false, error: messageOf(reason) };
  }
  url.hash = "";
  const steps: string[] = [];

  if (options.removeQuery) {
    if (url.search !== "") steps.push("Removed the complete query string");
    url.search = "";
  } else {
    const strip = nameSet(options.stripParameters);
    const keep = nameSet(options.preserveParameters);
    const patternText = options.stripParameterRegex.trim();
    let pattern: RegExp | null = null;
    if (patternText !== "") {
      try {
        pattern = new RegExp(patternText);
      } catch (reason) {
        return { ok: false, error: messageOf(reason) };
      }
    }
    const kept: [string, string][] = [];
    let dropped = false;
    for (const [name, value] of url.searchParams) {
      const allowed =
        (keep.size === 0 || keep.has(name)) &&
        !strip.has(name) &&
        !(pattern !== null && pattern.test(name)) &&
        !(options.removeEmptyParameters && value === "");
      if (allowed) kept.push([name, value]);
      else {
        dropped = true;
        steps.push(`Removed parameter: ${name}`);
      }
    }
    if (options.sortQueryParameters) {
      kept.sort((a, b) => a[0].localeCompare(b[0]) || a[1].localeCompare(b[1]));
      steps.push("Sorted query parameters");
    }
    if (dropped || options.sortQueryParameters) {
      url.search = kept.length === 0 ? "" : new URLSearchParams(kept).toString();
    }
  }

  const rules: [string, string][] = [];
  if (options.rewritePattern.trim() !== "") rules.push([options.rewritePattern.trim(), options.rewriteReplacement]);
  const lines = options.rewriteRules.split(/\r?\n/);
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i] ?? "";
    if (line.trim() === "") continue;
    const at = line.indexOf("=>");
    if (at < 0) return { ok: false, error: `Rule ${i + 1} must use “pattern => replacement”.` };
    rules.push([line.slice(0, at).trim(), line.slice(at + 2).trim()]);
  }

  let text = url.toString();
  for (let i = 0; i < rules.length; i += 1) {
    const [source, replacement] = rules[i] as [string, string];
    let re: RegExp;
    try {
      re = new RegExp(source, "g");
    } catch (reason) {
      return { ok: false, error: messageOf(reason) };
    }
    const next = text.replace(re, replacement);
    if (next !== text) steps.push(`Applied rewrite rule ${i + 1}`);
    text = next;
  }
  try {
    return { ok: true, url: new URL(text).toString(), steps };
  } catch (reason) {
    return { ok: false, error: messageOf(reason) };
  }
}
