import { describe, expect, it } from "vitest";
import { exportSheet, findingsText, prepareCrawlExport, type ExportSource } from "../../../src/views/results/bulkExports";
import type { Row } from "../../../src/views/results/results";

const html: Row = {
  url: "https://a.test/a",
  status: 200,
  contentType: "text/html",
  title: "A",
  h1: "A",
  canonical: "https://a.test/a/",
  indexability: "Indexable",
  outgoingUrls: ["https://a.test/b/", "https://a.test/missing"],
  externalOutgoingUrls: ["https://x.test/"],
  customExtractions: { price: "9" },
  carbonEstimateGrams: 0.5,
  issues: { H1: ["Multiple H1"], "Issue Pages": ["H1: Multiple H1"] },
  audit: { htmlIssues: ["Stray </div>"], grammarIssues: ["teh"], grammarError: "Checker offline" },
};
const second: Row = { url: "https://a.test/b", status: 404, contentType: "text/html", title: "", h1: "", canonical: "", indexability: "Non-indexable: 404" };
const image: Row = { url: "https://a.test/i.png", status: 200, contentType: "image/png", sizeBytes: 512, inlinks: 2 };

function source(over: Partial<ExportSource> = {}): ExportSource {
  return {
    tab: "Internal",
    visible: [html],
    all: [html, second, image],
    segments: [{ id: 1, projectId: "p", name: "Errors", field: "status", operator: "range", value: "400-499", position: 0 }],
    schemas: [{ name: "price" }, { name: "sku" }],
    ...over,
  };
}

describe("page evidence", () => {
  it("has 28 columns with two extraction schemas, segment names and 6-decimal carbon", () => {
    const sheet = exportSheet("pages", source());
    expect(sheet.headers).toHaveLength(28);
    expect(sheet.headers.slice(-3)).toEqual(["Segments", "Extraction: price", "Extraction: sku"]);
    expect(sheet.rows).toHaveLength(3);
    const [first, errored] = sheet.rows;
    expect(first?.slice(18, 19)).toEqual(["0.500000"]);
    expect(first?.slice(-4)).toEqual(["Checker offline", "", "9", ""]);
    expect(errored?.[25]).toBe("Errors");
  });

  it("the current table uses only the visible rows", () => {
    expect(exportSheet("current", source()).rows).toHaveLength(1);
  });
});

describe("other kinds", () => {
  it("issue pages: one row per label, the Issue Pages tab left out", () => {
    expect(exportSheet("issues", source()).rows).toEqual([["https://a.test/a", 200, "Indexable", "H1", "Multiple H1", "Detected"]]);
  });

  it("internal links match a crawled row across a trailing slash; others are not crawled", () => {
    expect(exportSheet("internal-links", source()).rows).toEqual([
      ["https://a.test/a", "https://a.test/b/", "Internal", 404],
      ["https://a.test/a", "https://a.test/missing", "Internal", "Not crawled"],
    ]);
    expect(exportSheet("external-links", source()).rows).toEqual([["https://a.test/a", "https://x.test/", "External", "External — not crawled"]]);
  });

  it("canonical audit classifies HTML rows only", () => {
    expect(exportSheet("canonicals", source()).rows.map((r) => r[4])).toEqual(["Self-referencing", "Missing"]);
  });

  it("images, validation and extractions", () => {
    expect(exportSheet("images", source()).rows).toEqual([["https://a.test/i.png", 200, "image/png", 512, 2]]);
    expect(exportSheet("validation", source()).rows).toEqual([
      ["https://a.test/a", "Stray </div>", "", "", "", "teh | Checker offline"],
      ["https://a.test/b", "", "", "", "", ""],
    ]);
    expect(exportSheet("extractions", source()).headers).toEqual(["URL", "price", "sku"]);
  });

  it.each([
    [html, "H1: Multiple H1"],
    [second, "HTTP 404 | Missing title | Missing H1"],
    [image, ""],
  ])("findings text %#", (row, text) => {
    expect(findingsText(row)).toBe(text);
  });
});

describe("prepared files", () => {
  it("refuses an export with no data rows", () => {
    expect(prepareCrawlExport("redirects", "csv", source())).toEqual({ error: "No evidence is available for the selected redirects export." });
  });

  it.each([
    ["current", "csv", "Spelling & Grammar", "velmora-seo-crawl-spelling-&-grammar.csv"],
    ["pages", "xls", "Internal", "velmora-seo-crawl-all-pages.xlsx"],
    ["issues", "json", "Internal", "velmora-seo-crawl-issue-pages.json"],
    ["images", "html", "Internal", "velmora-seo-crawl-images.html"],
  ] as const)("%s as %s on %s is %s", (kind, format, tab, name) => {
    const prepared = prepareCrawlExport(kind, format, source({ tab }));
    expect(prepared).toMatchObject({ fileName: name });
  });

  it("titles the HTML file with the kind", () => {
    const prepared = prepareCrawlExport("images", "html", source());
    expect("content" in prepared && prepared.content).toContain("<h1>Site Crawl – images</h1>");
  });
});
