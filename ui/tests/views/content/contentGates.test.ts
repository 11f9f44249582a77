import { describe, expect, it } from "vitest";
import { CONTEXT_LIMIT, CONTEXT_TOO_LONG, generationContext, inventoryRows, qualityGates, repairRequest, type GateInput } from "../../../src/views/content/contentGates";

const filler = (n: number) => Array.from({ length: n }, () => "word").join(" ");
const base: GateInput = { topic: "Pond pumps", intent: "Informational", uniqueValue: "", sources: "", draft: "", rows: [] };
const gate = (name: string, input: Partial<GateInput>) => {
  const found = qualityGates({ ...base, ...input }).find((g) => g.name === name);
  if (!found) throw new Error(name);
  return found;
};
const crawl = inventoryRows([{ url: "https://s.test/pumps", title: "Solar pond pumps", h1: "Pumps for garden ponds", wordCount: 900 }]);

describe("publishing gates", () => {
  it.each<[string, Partial<GateInput>, boolean, string]>([
    ["Search intent", { draft: "Choosing POND pumps" }, true, "Target: Informational"],
    ["Search intent", { topic: "Po", draft: "Po is short" }, false, "Target: Informational"],
    ["Evidence and sources", { sources: "HTTPS://source.test/a" }, true, "At least one source URL found"],
    ["Evidence and sources", { draft: "no links here" }, false, "No source URL found"],
    ["Statistics verification", { draft: "Sales rose 12,5% in 2025." }, false, "Numeric claims detected"],
    ["Statistics verification", { draft: "Sales rose 12,5% in 2025.", sources: "https://stats.test" }, true, "Numeric claims detected"],
    ["Statistics verification", { draft: "Model X2025 and version_1234 are names" }, true, "No unverifiable numeric claims detected"],
    ["Original site value", { uniqueValue: "Measured flow of 40 pumps in tests", draft: "We measured flow" }, true, "Project-specific value supplied"],
    ["Original site value", { uniqueValue: "Measured flow of 40 pumps, 29", draft: "We measured flow" }, false, "Project-specific value supplied"],
    ["Original site value", { draft: "anything" }, false, "Proprietary evidence missing"],
    ["Cannibalization", { draft: "" }, true, "No crawl inventory"],
    ["Cannibalization", { topic: "Marble statues", draft: "", rows: crawl }, true, "0% overlap: https://s.test/pumps"],
    ["Cannibalization", { topic: "Solar pond pumps", draft: "", rows: crawl }, false, "100% overlap: https://s.test/pumps"],
    ["Readable structure", { draft: `## Intro\n${filler(248)}` }, true, "250 words; headings found"],
    ["Readable structure", { draft: `## Intro\n${filler(247)}` }, false, "249 words; headings found"],
    ["Readable structure", { draft: `<h2>Intro</h2> ${filler(300)}` }, true, "301 words; headings found"],
    ["Readable structure", { draft: `#### Deep\n${filler(300)}` }, false, "302 words; headings missing"],
    ["FAQ coverage", { draft: "## FAQ\nQ and A" }, true, "FAQ found"],
    ["FAQ coverage", { draft: "faqs-less text: a faqtory" }, false, "FAQ missing"],
    ["Structured data", { draft: '{"@context": "https://schema.org"}' }, true, "Schema found"],
    ["Structured data", { draft: "context without quotes" }, false, "Schema missing"],
  ])("%s with %j passes: %s (%s)", (name, input, pass, detail) => {
    const found = gate(name, input);
    expect([found.pass, found.detail]).toEqual([pass, detail]);
  });

  it("asks the repair for exactly the failing gates, in gate order", () => {
    const gates = qualityGates({ ...base, draft: "Pond pumps https://a.test" });
    const text = repairRequest(gates);
    expect(text.split("\n")[0]).toBe("Mandatory failed-gate fixes:");
    expect(text).toContain("- Original site value: Add this project-specific value concretely: first-party data, tests, expert experience or original examples.");
    expect(text).not.toContain("- Search intent");
    expect(text.indexOf("Readable structure")).toBeLessThan(text.indexOf("FAQ coverage"));
    expect(text.endsWith("\nDo not invent citations, statistics or first-party evidence.")).toBe(true);
  });

  it("builds the generation context from the non-empty inputs, led by the brief instruction", () => {
    const context = generationContext("brief", { topic: "t", draft: "", intent: "Commercial", uniqueValue: "", sources: "https://a.test", rows: [] });
    expect(context).toBe(
      "Create a research-led brief with intent, audience, evidence requirements, unique value, internal links, risks and explicit quality gates.\nSearch intent: Commercial\n\nPrimary sources:\nhttps://a.test",
    );
  });

  // A crawl of a few thousand pages made the context longer than the service accepts, so "Brief"
  // failed before any AI call; the inventory now gives way, the most relevant pages kept.
  describe("the context within the service's limit", () => {
    const crawl = inventoryRows(
      Array.from({ length: 3000 }, (_, i) => ({
        url: `https://shop.test/catalogue/item-${i}-${"x".repeat(40)}`,
        title: i === 2999 ? "Garden pond pumps buying guide" : `Catalogue item ${i} ${"é".repeat(10)}`,
        h1: i === 2999 ? "Pond pumps" : `Item ${i}`,
        wordCount: 300,
      })),
    );
    const input = { topic: "pond pumps", draft: "", intent: "Informational", uniqueValue: "", sources: "", rows: crawl };
    const scalars = (text: string) => [...text].length;

    it.each([
      ["brief", ""],
      ["article", "Pond pumps move water through the filter.\n".repeat(200)],
      ["repair the draft and return the complete improved document", "x".repeat(CONTEXT_LIMIT - 200)],
    ])("%s: the inventory is cut to fit, the matching page first", (task, draft) => {
      const context = generationContext(task, { ...input, draft, extra: task.startsWith("repair") ? "Mandatory failed-gate fixes:" : undefined });
      expect(scalars(context)).toBeLessThanOrEqual(CONTEXT_LIMIT);
      if (draft.length > CONTEXT_LIMIT - 300) {
        expect(context).not.toContain("Existing site inventory:");
        return;
      }
      const inventory = context.slice(context.indexOf("Existing site inventory:\n") + 25).split("\n");
      expect(inventory[0]).toContain("| Garden pond pumps buying guide | H1: Pond pumps |");
      // The rest follow in crawl order, as many as fit, at most 500.
      expect(inventory[1]).toContain("item-0-");
      expect(inventory.length).toBeGreaterThan(50);
      expect(inventory.length).toBeLessThanOrEqual(500);
    });

    it("refuses own texts longer than the limit before any request, saying what to do", () => {
      expect(() => generationContext("article", { ...input, draft: "y".repeat(CONTEXT_LIMIT + 1) })).toThrow(CONTEXT_TOO_LONG);
    });

    it("keeps the whole inventory when it fits", () => {
      const small = generationContext("outline", { ...input, rows: crawl.slice(0, 3), draft: "d" });
      expect(small).toBe(
        `d\n\nSearch intent: Informational\n\nExisting site inventory:\n${crawl
          .slice(0, 3)
          .map((r) => `${r.url} | ${r.title} | H1: ${r.h1} | words: 300`)
          .join("\n")}`,
      );
    });
  });
});
