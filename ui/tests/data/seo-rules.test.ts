import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fakeService } from "../fakeService";

type SeoRules = typeof import("../../src/data/seoRules");
type Command = { command: string; args: Record<string, unknown> };

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 16, 12);

// The table the service's evaluator is tested with as well, so the two paths cannot drift apart.
const table = JSON.parse(
  readFileSync(resolve(process.cwd(), "../tests/fixtures/seo_rules/operator_cases.json"), "utf8"),
) as { facts: Record<string, unknown>; cases: (Record<string, unknown> & { expected: boolean; facts?: Record<string, unknown> })[] };

function rule(code: string, overrides: Record<string, unknown> = {}) {
  return {
    code,
    name: `Rule ${code}`,
    severity: "high",
    confidence: "high",
    recommendation: `Fix ${code}.`,
    impact: `${code} matters.`,
    executionMode: "local",
    status: "executable",
    detectorId: `d.${code}`,
    condition: { field: "title", operator: "is_empty" },
    ...overrides,
  };
}

function html(url: string, overrides: Record<string, unknown> = {}) {
  return {
    url,
    status: 200,
    contentType: "text/html; charset=utf-8",
    title: "A page",
    description: "About it",
    h1: "A page",
    canonical: url,
    wordCount: 300,
    inlinks: 4,
    structuredDataCount: 1,
    ...overrides,
  };
}

let seo: SeoRules;
let commands: Command[];
let stored: unknown;
let saveFails: boolean;

beforeEach(async () => {
  // The module keeps the accepted payload for the window's life; each test gets a fresh window.
  vi.resetModules();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  commands = [];
  stored = null;
  saveFails = false;
  const { setTransport } = await import("../../src/core/transport");
  setTransport({
    invoke: (command, args) => {
      commands.push({ command, args });
      if (command === "load_local_seo_rule_cache") return Promise.resolve(stored);
      if (command === "save_local_seo_rule_cache") {
        if (saveFails) return Promise.reject("Save SEO rule cache failed");
        stored = args.payload;
        return Promise.resolve(null);
      }
      if (command === "sync_analysis_findings") return Promise.resolve(null);
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => undefined),
  });
  seo = await import("../../src/data/seoRules");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const payload = (savedAt: number, rules: unknown[] = [rule("CACHED")]) => JSON.stringify({ schemaVersion: 2, savedAt, rules });
const syncs = () => commands.filter((c) => c.command === "sync_analysis_findings").map((c) => c.args);
type Synced = { source: string; name: string; severity: string; fix: string; urls: string[]; confidence: string };

describe("evaluateRuleCondition", () => {
  it.each(table.cases)("$field $operator $value -> $expected", (c) => {
    const facts = { ...table.facts, ...c.facts };
    const condition: Record<string, unknown> = { field: c.field, operator: c.operator };
    if ("value" in c) condition.value = c.value;
    expect(seo.evaluateRuleCondition(condition, facts)).toBe(c.expected);
  });

  it("treats a fact whose value is absent like an empty one", () => {
    expect(seo.evaluateRuleCondition({ field: "h1", operator: "is_empty" }, { h1: undefined })).toBe(true);
    expect(seo.evaluateRuleCondition({ field: "h1", operator: "equals", value: "" }, { h1: undefined })).toBe(true);
    expect(seo.evaluateRuleCondition(undefined, { h1: "x" })).toBe(false);
  });
});

describe("ruleFacts and page records", () => {
  it("maps a row to the nine facts with their defaults", () => {
    const row = { url: "https://a.test/", status: 200, contentType: "image/png", title: "T", h1: "H", canonical: "", wordCount: 5 };
    expect(seo.ruleFacts(row)).toEqual({
      url: "https://a.test/",
      status: 200,
      title: "T",
      meta_description: "",
      h1: "H",
      canonical: "",
      word_count: 5,
      internal_inlinks: 0,
      structured_data_count: 0,
    });
    expect(seo.pageRecord(row)).toMatchObject({ url: "https://a.test/", pageType: "asset", language: "" });
    expect(seo.pageRecord(html("https://a.test/")).pageType).toBe("html");
  });
});

describe("loadSeoRuleCache", () => {
  it.each([
    ["a payload of this version", payload(NOW), true],
    ["schemaVersion 1", JSON.stringify({ schemaVersion: 1, savedAt: NOW, rules: [] }), false],
    ["savedAt that is not a number", JSON.stringify({ schemaVersion: 2, savedAt: "today", rules: [] }), false],
    ["rules that are not a list", JSON.stringify({ schemaVersion: 2, savedAt: NOW, rules: {} }), false],
    ["text that is not JSON", "{schemaVersion", false],
    ["no stored cache", null, false],
  ])("%s", async (_name, value, accepted) => {
    stored = value;
    const cache = await seo.loadSeoRuleCache();
    expect(cache === null).toBe(!accepted);
  });

  it("gives null when the command fails, and keeps an accepted payload in memory", async () => {
    stored = payload(NOW);
    expect((await seo.loadSeoRuleCache())?.rules).toHaveLength(1);
    stored = null;
    expect((await seo.loadSeoRuleCache())?.rules).toHaveLength(1);
    expect(commands.filter((c) => c.command === "load_local_seo_rule_cache")).toHaveLength(1);
  });
});

describe("refreshSeoRules", () => {
  const catalogue = {
    rules: [
      rule("KEPT"),
      rule("NO-DETECTOR", { detectorId: "" }),
      rule("DRAFT", { status: "draft" }),
      rule("REMOTE", { executionMode: "remote" }),
    ],
  };

  it("uses a cache saved 23 hours ago without asking the service", async () => {
    localStorage.setItem("quillfen-token", "t");
    const service = fakeService({});
    stored = payload(NOW - 23 * HOUR);
    expect((await seo.refreshSeoRules()).map((r) => r.code)).toEqual(["CACHED"]);
    expect(service.sent).toHaveLength(0);
  });

  it.each([
    ["saved 25 hours ago", NOW - 25 * HOUR],
    ["saved in the future (the clock was moved back)", NOW + 2 * HOUR],
  ])("fetches, filters and stores the catalogue when the cache was %s", async (_name, savedAt) => {
    localStorage.setItem("quillfen-token", "t");
    const service = fakeService({ "GET /seo/rules": () => ({ status: 200, body: catalogue }) });
    stored = payload(savedAt);
    expect((await seo.refreshSeoRules()).map((r) => r.code)).toEqual(["KEPT"]);
    expect(service.sent.map((r) => r.path)).toEqual(["/seo/rules?executionMode=local&status=executable"]);
    const saved = JSON.parse(String(stored)) as { schemaVersion: number; savedAt: number; rules: { code: string }[] };
    expect(saved).toMatchObject({ schemaVersion: 2, savedAt: NOW });
    expect(saved.rules.map((r) => r.code)).toEqual(["KEPT"]);
    expect((await seo.loadSeoRuleCache())?.savedAt).toBe(NOW);
  });

  it("answers the cached rules, or none, without a token or when the service or the store fails", async () => {
    const service = fakeService({ "GET /seo/rules": () => ({ status: 200, body: catalogue }) });
    expect(await seo.refreshSeoRules()).toEqual([]);
    expect(service.sent).toHaveLength(0);

    localStorage.setItem("quillfen-token", "t");
    stored = payload(NOW - 25 * HOUR);
    saveFails = true;
    // Fetched rules that could not be stored are not used, and the old payload stays in memory.
    expect((await seo.refreshSeoRules()).map((r) => r.code)).toEqual(["CACHED"]);
    expect((await seo.loadSeoRuleCache())?.savedAt).toBe(NOW - 25 * HOUR);

    fakeService({ "GET /seo/rules": () => ({ status: 503, body: { error: "down" } }) });
    expect((await seo.refreshSeoRules()).map((r) => r.code)).toEqual(["CACHED"]);
  });
});

describe("evaluateSeoRules", () => {
  it("posts 650 rows in chunks of 300, 300 and 50 and stores the merged findings of the service", async () => {
    localStorage.setItem("quillfen-token", "t");
    const rows = Array.from({ length: 650 }, (_, i) => html(`https://a.test/${i}`));
    let chunk = 0;
    const service = fakeService({
      "POST /seo/evaluations": (body) => {
        const pages = (body as { pages: { url: string }[] }).pages;
        chunk += 1;
        const findings = [
          {
            code: "TITLE",
            name: "Missing title",
            severity: "critical",
            recommendation: "Add a title.",
            impact: "Titles matter.",
            fixPattern: { validation: ["Check the head.", "Recrawl."] },
            affectedUrls: [pages[0]?.url, pages[0]?.url, "https://a.test/0"],
          },
        ];
        if (chunk === 2) {
          findings.push({ code: "H1", name: "Missing H1", severity: "low", recommendation: "Add one.", impact: "Readers.", affectedUrls: [pages[1]?.url] } as never);
        }
        return { status: 200, body: { findings } };
      },
    });
    const result = await seo.evaluateSeoRules("7", rows);

    const posted = service.calls("POST /seo/evaluations").map((r) => r.body as { projectId: unknown; pages: unknown[] });
    expect(posted.map((b) => b.pages.length)).toEqual([300, 300, 50]);
    expect(posted.every((b) => b.projectId === 7)).toBe(true);
    expect(result.findings.map((f) => [f.code, f.affectedUrls])).toEqual([
      ["TITLE", ["https://a.test/0", "https://a.test/300", "https://a.test/600"]],
      ["H1", ["https://a.test/301"]],
    ]);
    expect(syncs()).toEqual([
      {
        projectId: "7",
        findings: [
          {
            source: "Audit Rules · API",
            name: "Missing title",
            severity: "Critical",
            confidence: "High",
            effort: "Medium",
            fixability: "Assisted",
            fix: "Add a title. Validate: Check the head. Recrawl. Impact: Titles matter.",
            urls: ["https://a.test/0", "https://a.test/300", "https://a.test/600"],
          },
          // Without validation steps the fix keeps both spaces around the missing part.
          expect.objectContaining({ name: "Missing H1", severity: "Opportunity", fix: "Add one.  Impact: Readers." }),
        ],
      },
    ]);
  });

  it("evaluates locally when the service fails, and stores every rule's finding in the local class", async () => {
    localStorage.setItem("quillfen-token", "t");
    stored = payload(NOW - HOUR, [
      rule("TITLE", { severity: "medium", confidence: "low" }),
      rule("BROKEN", { severity: "critical", applicablePageTypes: ["all"], condition: { field: "status", operator: "between", value: "400,499" } }),
      rule("ODD-FIELD-MISSING", { severity: "other", condition: { field: "hreflang", operator: "missing" } }),
      rule("ODD-FIELD-EQUALS", { condition: { field: "hreflang", operator: "equals", value: "" } }),
      rule("ASSETS-ONLY", { applicablePageTypes: ["asset"], condition: { field: "url", operator: "is_not_empty" } }),
    ]);
    fakeService({ "POST /seo/evaluations": () => ({ status: 500, body: { error: "broken" } }) });
    const rows = [
      html("https://a.test/", { title: "" }),
      html("https://a.test/gone", { status: 404 }),
      { url: "https://a.test/logo.png", status: 404, contentType: "image/png", title: "" },
    ];
    expect(await seo.evaluateSeoRules("7", rows)).toEqual({ findings: [] });

    const [call, ...others] = syncs() as { projectId: string; findings: Synced[] }[];
    expect(others).toHaveLength(0);
    expect(call?.findings.map((f) => [f.name, f.severity, f.confidence, f.urls])).toEqual([
      ["Rule TITLE", "Medium", "Medium", ["https://a.test/"]],
      ["Rule BROKEN", "Critical", "High", ["https://a.test/gone", "https://a.test/logo.png"]],
      // Rules for HTML judge pages: the 404 answer is not a page without hreflang.
      ["Rule ODD-FIELD-MISSING", "Opportunity", "High", ["https://a.test/"]],
      ["Rule ODD-FIELD-EQUALS", "High", "High", []],
      ["Rule ASSETS-ONLY", "High", "High", []],
    ]);
    expect(call?.findings.every((f) => f.source === "Audit Rules · Local")).toBe(true);
    expect(call?.findings[0]?.fix).toBe("Fix TITLE. Impact: TITLE matters.");
  });

  it("takes the local path without a project number or rows, and sends nothing without rules", async () => {
    const service = fakeService({});
    expect(await seo.evaluateSeoRules("", [html("https://a.test/")])).toEqual({ findings: [] });
    expect(await seo.evaluateSeoRules("7", [])).toEqual({ findings: [] });
    expect(service.sent).toHaveLength(0);
    expect(syncs()).toHaveLength(0);
  });
});
