import { describe, expect, it } from "vitest";
import {
  adviceSummary,
  backlogFigures,
  builtinGroups,
  derivedGroups,
  filterBacklog,
  fixExample,
  fixedSinceBaseline,
  issueGroups,
  checkIdsOf,
  markRow,
  readIssueRow,
  technicalScore,
  type IssueGroup,
} from "../../../src/views/issues/issueEngine";

const page = (path: string, extra: Record<string, unknown> = {}) =>
  markRow(
    readIssueRow({
      url: `https://site.test${path}`,
      status: 200,
      contentType: "text/html; charset=utf-8",
      title: "A descriptive page title of forty characters",
      description: "A page description that is long enough to pass the snippet check, being over seventy.",
      h1: "Heading",
      canonical: `https://site.test${path}`,
      wordCount: 500,
      depth: 1,
      issues: {},
      ...extra,
    }),
  );
const labelled = (path: string, issues: Record<string, string[]>) => page(path, { issues: { ...issues, "Issue Pages": ["x"] } });

describe("derived groups", () => {
  it.each([
    // class, impact, effort, fixability, priority
    ["Page Titles", "Medium", "Low", "Automatable", 200],
    ["Content", "Medium", "Medium", "Assisted", 100],
    ["Images", "Low", "Medium", "Assisted", 50],
    ["Response Codes", "High", "High", "Manual", 100],
    ["Canonicals", "High", "Low", "Automatable", 300],
    ["Something New", "Low", "Medium", "Assisted", 50],
  ])("%s: impact %s, effort %s, %s, priority %i", (cls, impact, effort, fixability, priority) => {
    const [group] = derivedGroups([labelled("/a", { [cls]: ["Label"] })], []);
    expect(group).toMatchObject({ id: `${cls}::Label`, impact, effort, fixability, priority, confidence: "High" });
  });

  it("groups a label over its URLs in row order, skips Issue Pages and compares keys with the baseline", () => {
    const rows = ["/1", "/2", "/3"].map((p) => labelled(p, { "Page Titles": ["Missing title"] }));
    rows.push(labelled("/4", { Content: ["Low content"] }));
    const groups = derivedGroups(rows, [labelled("/old", { Content: ["Low content"] })]);
    expect(groups.map((g) => [g.id, g.count, g.lifecycle])).toEqual([
      ["Page Titles::Missing title", 3, "New"],
      ["Content::Low content", 1, "Persistent"],
    ]);
    expect(groups[0]?.urls).toEqual(["https://site.test/1", "https://site.test/2", "https://site.test/3"]);
    expect(groups[0]?.title).toBe("Missing title");
    expect(groups[0]?.detail).toMatch(/^Create a unique title/);
  });

  it("ties on priority go to the larger group", () => {
    const rows = [labelled("/1", { H1: ["Missing H1"] }), labelled("/2", { H1: ["Missing H1"], "Page Titles": ["Long title"] })];
    expect(derivedGroups(rows, []).map((g) => g.id)).toEqual(["H1::Missing H1", "Page Titles::Long title"]);
  });
});

describe("built-in checks", () => {
  it("a thin HTML page of 150 words gives 'Review thin pages' at priority 47", () => {
    const groups = builtinGroups([page("/thin", { wordCount: 150 })], []);
    expect(groups).toHaveLength(1);
    expect(groups[0]).toMatchObject({ id: "thin", title: "Review thin pages", priority: 47, lifecycle: "New" });
  });

  it.each([
    ["responses", { status: 404 }, 150],
    ["responses", { status: 0, contentType: "" }, 150],
    ["h1", { h1: "" }, 300],
    ["titles", { title: "Short" }, 300],
    ["titles", { title: "x".repeat(61) }, 300],
    ["descriptions", { description: "" }, 140],
    ["canonicals", { canonical: "" }, 150],
    ["depth", { depth: 4 }, 70],
  ])("%s fires for %j with priority %i", (id, extra, priority) => {
    const groups = builtinGroups([page("/x", extra)], []);
    expect(groups.find((g) => g.id === id)?.priority).toBe(priority);
  });

  it("counts characters, not UTF-16 units, and leaves non-HTML rows to the status and depth checks", () => {
    // 30 characters of which each is two UTF-16 units: long enough.
    expect(checkIdsOf(page("/e", { title: "😀".repeat(30) }).checks)).not.toContain("titles");
    expect(checkIdsOf(page("/pdf", { contentType: "application/pdf", h1: "", title: "", wordCount: 0 }).checks)).toEqual([]);
  });

  it("judges headings, titles, snippets, canonicals and thin content on 2xx HTML pages only", () => {
    const bare = { h1: "", title: "", description: "", canonical: "", wordCount: 0 };
    expect(checkIdsOf(page("/p", bare).checks)).toEqual(["h1", "titles", "descriptions", "canonicals", "thin"]);
    for (const status of [301, 302, 404, 500])
      expect(checkIdsOf(page("/x", { ...bare, status }).checks)).toEqual(["responses"]);
  });

  it("a check is Persistent when one of its URLs was affected in the baseline, and drops out when nothing is affected", () => {
    const rows = [page("/a", { h1: "" }), page("/b")];
    const groups = builtinGroups(rows, [page("/a", { h1: "" })]);
    expect(groups.map((g) => [g.id, g.lifecycle])).toEqual([["h1", "Persistent"]]);
    expect(builtinGroups(rows, [page("/b", { h1: "" })])[0]?.lifecycle).toBe("New");
  });

  it("the fixed count is the checks that hit the baseline and no current row", () => {
    expect(fixedSinceBaseline([page("/a", { h1: "" })], [page("/a", { h1: "" }), page("/b", { depth: 5 }), page("/c", { canonical: "" })])).toBe(2);
  });
});

describe("choosing the groups", () => {
  const stored: IssueGroup = {
    id: "H1::Missing H1", title: "Missing H1", detail: "d", impact: "Medium", confidence: "High", effort: "Low",
    count: 2, urls: ["u1", "u2"], priority: 7, lifecycle: "Persistent", issueClass: "H1", issueType: "Missing H1", status: "ignored",
  };
  it("stored groups win as stored, then classified rows, then the checks", () => {
    const classified = [labelled("/a", { H1: ["Missing H1"] })];
    expect(issueGroups([stored], classified, [])).toEqual([stored]);
    expect(issueGroups([], classified, [])[0]?.id).toBe("H1::Missing H1");
    // An issues map naming a tab, even with no label, counts as classified: no built-in checks.
    expect(issueGroups([], [page("/b", { h1: "", issues: { H1: [] } })], [])).toEqual([]);
    expect(issueGroups([], [page("/b", { h1: "" })], [])[0]?.id).toBe("h1");
  });
});

describe("figures", () => {
  it.each([
    [0, 0, 0],
    [4, 0, 100],
    [4, 10, 50],
    [4, 20, 0],
    [4, 40, 0],
    [3, 1, 93],
  ])("%i rows and %i occurrences give score %i", (rows, occurrences, score) => {
    expect(technicalScore(rows, occurrences)).toBe(score);
  });

  it("ignored groups count neither as active nor as occurrences", () => {
    const g = (id: string, count: number, status?: string, lifecycle = "New"): IssueGroup => ({
      id, title: id, detail: "", impact: "High", confidence: "High", effort: "Low", count, urls: [], priority: 300, lifecycle,
      ...(status ? { status } : {}),
    });
    expect(backlogFigures([g("a", 6), g("b", 4, "active", "Persistent"), g("c", 30, "ignored")], 4)).toEqual({
      active: 2, ignored: 1, occurrences: 10, newGroups: 1, score: 50,
    });
  });
});

describe("filters", () => {
  const g = (id: string, issueClass: string | undefined, impact: string, priority: number, status?: string): IssueGroup => ({
    id, title: id, detail: "", impact, confidence: "High", effort: "Low", count: 1, urls: [], priority, lifecycle: "New",
    ...(issueClass ? { issueClass } : {}), ...(status ? { status } : {}),
  });
  const groups = [
    g("crit", "Response Codes", "High", 150),
    g("warnHigh", "Canonicals", "High", 100),
    g("ai", "AI · Content Quality", "Medium", 67),
    g("seo", undefined, "Low", 50),
    g("gone", "Page Titles", "High", 300, "ignored"),
  ];
  it.each([
    [{ category: "all", source: "all", status: "active" }, { all: 4, critical: 1, warning: 2, opportunity: 1 }, ["crit", "warnHigh", "ai", "seo"]],
    [{ category: "warning", source: "all", status: "active" }, { all: 4, critical: 1, warning: 2, opportunity: 1 }, ["warnHigh", "ai"]],
    [{ category: "all", source: "__ai__", status: "active" }, { all: 1, critical: 0, warning: 1, opportunity: 0 }, ["ai"]],
    [{ category: "all", source: "SEO", status: "all" }, { all: 1, critical: 0, warning: 0, opportunity: 1 }, ["seo"]],
    [{ category: "critical", source: "all", status: "ignored" }, { all: 1, critical: 1, warning: 0, opportunity: 0 }, ["gone"]],
  ] as const)("%j", (filters, counts, ids) => {
    const out = filterBacklog(groups, filters);
    expect(out.counts).toEqual(counts);
    expect(out.shown.map((x) => x.id)).toEqual(ids);
  });
});

describe("adviceSummary", () => {
  it.each([
    ["", ""],
    ["  one   two.\n three. four. ", "one two. three."],
    ["Intro. Summary: Fix the title. Then check. And more. Primary keyword: shoes", "Fix the title. Then check."],
    ["podsumowanie: Popraw tytuł Evidence: x", "Popraw tytuł"],
    ["Keep this part Sections: not this", "Keep this part"],
    ["NoSummary:here stays", "NoSummary:here stays"],
  ])("%j → %j", (input, output) => {
    expect(adviceSummary(input)).toBe(output);
  });

  it("cuts beyond 220 characters on a word boundary with an ellipsis", () => {
    const words = Array.from({ length: 60 }, (_, i) => `word${i}`).join(" ");
    const summary = adviceSummary(words);
    expect(summary.endsWith("…")).toBe(true);
    expect(Array.from(summary).length).toBeLessThanOrEqual(218);
    const kept = summary.slice(0, -1);
    expect(words.startsWith(kept)).toBe(true);
    expect(words[kept.length]).toBe(" ");
    // Exactly 220 characters stay whole.
    const exact = "a".repeat(219) + ".";
    expect(adviceSummary(exact)).toBe(exact);
  });
});

describe("fixExample", () => {
  const group = (issueClass: string | undefined, issueType: string | undefined, title = "T"): IssueGroup => ({
    id: "x", title, detail: "Fix it at the source.", impact: "Low", confidence: "High", effort: "Low", count: 1, urls: [], priority: 1, lifecycle: "New",
    ...(issueClass ? { issueClass } : {}), ...(issueType ? { issueType } : {}),
  });
  it.each([
    ["Structured Data", "Missing datePublished", /"datePublished": "2026-08-24"/],
    ["Structured Data", "Missing image", /^"image": \["https:/],
    ["Structured Data", "Missing author", /"@type": "Person"/],
    ["Structured Data", "Missing url", /^"url": "https:/],
    ["Page Titles", "Missing title", /^<title>Primary topic – Brand name<\/title>\n<!-- Keep it unique/],
    ["Meta Description", "Missing description", /^<meta name="description"/],
    ["Canonicals", "Missing canonical", /^<link rel="canonical"/],
    ["H1", "Missing H1", /^<h1>Clear primary heading/],
    ["H2", "Missing H2", /^<h2>Descriptive heading/],
    ["Response Codes", "Client Error (4xx)", /^# Redirect an obsolete URL[\s\S]*location = \/old-url[\s\S]*return 301/],
    ["Images", "Missing alt text", /^<img src="product.jpg" alt=/],
    ["Directives", "Noindex", /^<meta name="robots" content="index,follow">/],
    ["Hreflang", "Missing return link", /hreflang="en"[\s\S]*hreflang="pl"[\s\S]*hreflang="x-default"/],
    ["Security", "Missing HSTS", /^Before: the affected template produces “Missing HSTS”\.\n\nAfter: update the shared template using this rule:\nFix it at the source\.\n\nThen re-crawl/],
  ])("%s · %s", (cls, type, pattern) => {
    expect(fixExample(group(cls, type))).toMatch(pattern);
  });

  it("uses the title when there is no type, and the first matching rule wins", () => {
    expect(fixExample(group(undefined, undefined, "Add missing H1 headings"))).toMatch(/^<h1>/);
    // "title" comes before "h1" in the rules.
    expect(fixExample(group("H1", "H1 duplicates title"))).toMatch(/^<title>/);
  });
});
