import { describe, expect, it } from "vitest";
import { benchmarkOf, defaultVoice, gradeDraft, voiceMatch, type Benchmark } from "../../../src/views/content-grade/contentGrade";

const words = (n: number, w = "word") => Array.from({ length: n }, () => w).join(" ");
const voice = defaultVoice(7);
const check = (name: string, draft: string, query = "pond pumps", benchmark: Benchmark | null = null, over = {}) =>
  gradeDraft(draft, query, benchmark, { ...voice, ...over }).checks.find((c) => c.name === name)?.pass;

const bench = (terms: string[]): Benchmark => ({ pages: 10, avgWords: 1000, avgHeadings: 10, terms });

describe("content grade", () => {
  // An empty draft once scored 67 with six ticks: checks with nothing to judge passed.
  it("passes nothing in an empty draft and scores it 0", () => {
    const grade = gradeDraft("  ", "pond pumps", null, { ...voice, requiredTerms: "pump" });
    expect(grade.checks.filter((c) => c.pass)).toEqual([]);
    expect(grade.checks.every((c) => !c.judged && c.detail === "Nothing written yet")).toBe(true);
    expect(grade.score).toBe(0);
  });

  it("leaves out of the score the checks that have nothing to judge, saying what each waits for", () => {
    const draft = `${words(30, "pond")}\n\nsee https://a.test`;
    const grade = gradeDraft(draft, "", null, { ...voice, forbiddenClaims: "" });
    const waiting = Object.fromEntries(grade.checks.filter((c) => !c.judged).map((c) => [c.name, c.detail]));
    expect(waiting).toEqual({
      "Intent in opening": "Enter the target query",
      "Competitor-supported depth": "Load a competitor benchmark",
      "Useful heading structure": "Load a competitor benchmark",
      "Semantic coverage": "Load a competitor benchmark",
      "Required brand terminology": "No required terms in the brand voice",
      "Forbidden claims absent": "No forbidden claims in the brand voice",
      "Approved-example style": "Add an approved example",
    });
    expect(grade.checks.filter((c) => c.pass).map((c) => c.name)).toEqual(["Cited evidence", "Answer-first passage"]);
    expect(grade.score).toBe(100);
    // A benchmark of no measurable page judges nothing either.
    const empty = gradeDraft(draft, "", { pages: 0, avgWords: 0, avgHeadings: 0, terms: [] }, voice);
    expect(empty.checks.find((c) => c.name === "Competitor-supported depth")).toMatchObject({ judged: false, detail: "No competitor page could be measured" });
    expect(empty.score).toBe(100);
  });

  it.each<[string, string, boolean, Benchmark | null, object?]>([
    ["Intent in opening", `${words(10)} pond`, true, null],
    ["Intent in opening", `${words(600)} pond`, false, null],
    ["Competitor-supported depth", words(700), true, bench([])],
    ["Competitor-supported depth", words(699), false, bench([])],
    ["Useful heading structure", "# a\n## b\n### c\n# d\n## e\n### f", true, bench([])],
    ["Useful heading structure", "# a\n#### b\n#no\n## c\n### d\n# e", false, bench([])],
    ["Semantic coverage", "alpha1 alpha2 alpha3 alpha4 alpha5 alpha6 alpha7 alpha8", true, bench(Array.from({ length: 30 }, (_, i) => `alpha${i + 1}`))],
    ["Semantic coverage", "alpha1 alpha2 alpha3", false, bench(Array.from({ length: 10 }, (_, i) => `alpha${i + 1}`))],
    ["Semantic coverage", "alpha1 alpha2", true, bench(["alpha1", "alpha2", "beta3", "beta4", "beta5"])],
    ["Required brand terminology", "Flow Lab tests", true, null, { requiredTerms: "flow lab;\ntests" }],
    ["Required brand terminology", "Flow tests", false, null, { requiredTerms: "flow lab, tests" }],
    ["Forbidden claims absent", "Honest advice", true, null],
    ["Forbidden claims absent", "We offer GUARANTEED Rankings", false, null],
    ["Approved-example style", "The pump moves water. It runs quietly.", true, null, { examples: "The pump moves water. It runs quietly." }],
    ["Approved-example style", "x", false, null, { examples: "" }],
    ["Approved-example style", "Ok. Ok. Ok. Ok.", false, null, { examples: "Extraordinarily comprehensive documentation accompanies installation procedures throughout." }],
    ["Cited evidence", "see https://a.test", true, null],
    ["Cited evidence", "see HTTPS://a.test", false, null],
    ["Answer-first passage", `${words(25)}\n\nmore`, true, null],
    ["Answer-first passage", `${words(90)}\n\nmore`, true, null],
    ["Answer-first passage", `${words(24)}\n\nmore`, false, null],
    ["Answer-first passage", words(91), false, null],
  ])("%s on %j passes: %s", (name, draft, pass, benchmark, over = {}) => {
    expect(check(name, draft, "pond pumps", benchmark, over)).toBe(pass);
  });

  it("matches a text with itself at 100", () => {
    expect(voiceMatch("Pumps move water. Quietly!", "Pumps move water. Quietly!")).toBe(100);
    expect(voiceMatch("  ", "Pumps")).toBeNull();
  });

  it.each([
    [10, 3],
    [4, 2],
  ])("keeps benchmark terms of %i pages found on at least %i of them", (n, needed) => {
    // "rare" sits on exactly `needed` pages, "common" on all of them.
    const pages = Array.from({ length: n }, (_, i) => ({ words: 100, headings: 3, terms: i < needed ? ["common", "rare"] : ["common"] }));
    expect(benchmarkOf(pages).terms).toEqual(["common", "rare"]);
    pages[0]!.terms = ["common"];
    expect(benchmarkOf(pages).terms).toEqual(["common"]);
    expect(benchmarkOf([])).toEqual({ pages: 0, avgWords: 0, avgHeadings: 0, terms: [] });
  });
});
