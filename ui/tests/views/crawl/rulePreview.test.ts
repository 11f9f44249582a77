import { expect, it } from "vitest";
import { DEFAULT_FORM_OPTIONS, type FormOptions } from "../../../src/views/crawl/crawlOptions";
import { previewUrlRules } from "../../../src/views/crawl/rulePreview";

const opts = (over: Partial<FormOptions> = {}): FormOptions => ({ ...DEFAULT_FORM_OPTIONS, ...over });

it.each<[string, string, Partial<FormOptions>, { url?: string; steps?: string[]; error?: string }]>([
  ["https://example.com/p?utm_source=a&b=1#top", "", {}, { url: "https://example.com/p?b=1", steps: ["Removed parameter: utm_source"] }],
  ["https://example.com/p?page=2", "", { preserveParameters: "page", stripParameters: "page" }, { url: "https://example.com/p", steps: ["Removed parameter: page"] }],
  ["https://example.com/p?a=1&lang=en", "", { preserveParameters: "lang" }, { url: "https://example.com/p?lang=en", steps: ["Removed parameter: a"] }],
  ["https://example.com/?x=1#f", "", { removeQuery: true }, { url: "https://example.com/", steps: ["Removed the complete query string"] }],
  ["https://example.com/#f", "", { removeQuery: true }, { url: "https://example.com/", steps: [] }],
  ["https://example.com/?z=1&a=2&e=", "", { sortQueryParameters: true, removeEmptyParameters: true }, { url: "https://example.com/?a=2&z=1", steps: ["Removed parameter: e", "Sorted query parameters"] }],
  ["https://example.com/?debug_x=1&k=2", "", { stripParameterRegex: " ^debug_ " }, { url: "https://example.com/?k=2", steps: ["Removed parameter: debug_x"] }],
  ["https://old.example.com/a/b", "", { rewritePattern: "^https://old\\.example\\.com/(.*)$", rewriteReplacement: "https://new.example.com/$1" }, { url: "https://new.example.com/a/b", steps: ["Applied rewrite rule 1"] }],
  ["https://example.com/tag/x", "", { rewriteRules: "\n/tag/ => /topics/\n/none/ => /n/" }, { url: "https://example.com/topics/x", steps: ["Applied rewrite rule 1"] }],
  ["https://example.com/", "", { rewriteRules: "a => b\nabc" }, { error: "Rule 2 must use “pattern => replacement”." }],
  ["https://example.com/", "", { rewriteRules: "\n\nabc" }, { error: "Rule 3 must use “pattern => replacement”." }],
  ["", "  ", {}, { error: "Enter a URL to preview." }],
  ["", " https://start.example/?gclid=1 ", {}, { url: "https://start.example/", steps: ["Removed parameter: gclid"] }],
  ["https://example.com/", "", {}, { url: "https://example.com/", steps: [] }],
  ["https://example.com/", "", { rewriteRules: "^.*$ => not a url" }, { error: "*" }],
  ["https://example.com/?a=1", "", { stripParameterRegex: "(" }, { error: "*" }],
  ["not a url", "", {}, { error: "*" }],
])("preview of %j (start %j)", (input, start, over, expected) => {
  const result = previewUrlRules(input, start, opts(over));
  if (expected.error !== undefined) {
    expect(result.ok).toBe(false);
    if (!result.ok && expected.error !== "*") expect(result.error).toBe(expected.error);
    if (!result.ok) expect(result.error).not.toBe("");
  } else {
    expect(result).toEqual({ ok: true, url: expected.url, steps: expected.steps });
  }
});
