import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ReportCrawlEvidence,
  buildReportDocument,
  escapeHtml,
  isIntentionalExclusion,
  monitorsOf,
  reportDocumentOf,
  reportDocumentPieces,
} from "../../../src/views/reports/reportDocument";
import { escapedContent, storeReport } from "../../../src/views/reports/ReportsView";
import { blobText, fakeService } from "../../fakeService";

afterEach(() => {
  vi.unstubAllGlobals();
});

const html = "text/html; charset=utf-8";
const base = { name: "Report", generatedAt: new Date(2026, 0, 2), visibility: [], experiments: [], monitors: [] };

function sectionCount(doc: string, heading: string): number {
  const match = new RegExp(`<h2>${heading} \\((\\d+)\\)</h2>`).exec(doc);
  return match ? Number(match[1]) : -1;
}

describe("evidence report document", () => {
  it.each([
    ["<", "&lt;"],
    [">", "&gt;"],
    ["&", "&amp;"],
    ['"', "&quot;"],
    ["it's é", "it's é"],
    ['<a href="x">&amp;</a>', "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"],
  ])("escapes %j as %j", (raw, escaped) => {
    expect(escapeHtml(raw)).toBe(escaped);
  });

  it("keeps text from the crawl and the name as text in title, heading and cells", () => {
    const doc = buildReportDocument({
      ...base,
      name: "Audit <b>",
      rows: [{ url: "https://site.test/x?a=1&b=2", status: 200, contentType: html, title: '<script>alert("t")</script>', indexability: "Indexable" }],
    });
    expect(doc).toContain("<title>Audit &lt;b&gt;</title>");
    expect(doc).toContain("<h1>Audit &lt;b&gt;</h1>");
    expect(doc).toContain("&lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt;");
    expect(doc).toContain("https://site.test/x?a=1&amp;b=2");
    expect(doc).not.toContain("<script");
  });

  it("makes the same document from a crawl read a page at a time as from its whole row list", async () => {
    const rows = Array.from({ length: 23 }, (_, i) => ({
      url: `https://site.test/${i}${i % 5 === 0 ? "?sort=asc" : ""}`,
      status: i % 7 === 0 ? 404 : 200,
      contentType: i % 4 === 0 ? "image/png" : html,
      title: i % 3 === 0 ? "" : `Page ${i}`,
      h1: i % 2 === 0 ? "" : "H",
      canonical: i % 6 === 0 ? "" : `https://site.test/${i}`,
      indexability: i % 5 === 0 ? "Non-Indexable" : "Indexable",
      cdnProvider: i % 8 === 0 ? "Edge" : "",
      carbonEstimateGrams: 0.1 + i / 1000,
      sizeBytes: 1000 + i,
      audit: { htmlIssues: i % 9 === 0 ? ["Unclosed <p>"] : [], grammarError: i === 11 ? "checker down" : "" },
    }));
    const paged = new ReportCrawlEvidence();
    for (let at = 0; at < rows.length; at += 5) paged.add(rows.slice(at, at + 5));
    expect(paged.rows).toBe(23);
    const whole = buildReportDocument({ ...base, rows });
    expect(reportDocumentOf(paged, base)).toBe(whole);
    // Sent escaped piece by piece, the one request's body is the one JSON.stringify makes of the whole.
    const name = 'Report "quoted" \u2028 é';
    const service = fakeService({ "POST /reports": () => ({ status: 201, body: { id: 1 } }) });
    await storeReport(7, name, reportDocumentPieces(paged, base));
    expect(service.sent).toHaveLength(1);
    expect(service.calls("POST /reports")[0]?.body).toEqual({ projectId: 7, name, content: whole });
  });

  // A document larger than one request goes to an upload in pieces, each within the bound and
  // cut between characters, which the service joins into the stored report.
  it("sends a document over the request bound in pieces that join into it", async () => {
    const doc = ["<p>", "a\"b\\c\u2028", "x".repeat(41) + "😀😀😀" + "y".repeat(40), "é</p>", "z".repeat(30)];
    const escaped = JSON.stringify(doc.join("")).slice(1, -1);
    const groups = await Promise.all((await escapedContent(doc, 24)).map(blobText));
    expect(groups.join("")).toBe(escaped);
    expect(groups.length).toBeGreaterThan(3);
    for (const group of groups) {
      expect(group.length).toBeLessThanOrEqual(24);
      expect(() => JSON.parse(`"${group}"`)).not.toThrow();
      expect(JSON.parse(`"${group}"`)).not.toMatch(/^[\udc00-\udfff]|[\ud800-\udbff]$/);
    }

    const pieces: string[] = [];
    const service = fakeService({
      "POST /reports/uploads": (body) => {
        pieces.push((body as { content: string }).content);
        return { status: 201, body: { uploadId: 9 } };
      },
      "POST /reports/uploads/9": (body) => {
        pieces.push((body as { content: string }).content);
        return { status: 204 };
      },
      "POST /reports": () => ({ status: 201, body: { id: 4 } }),
    });
    const told: string[] = [];
    await storeReport(7, "Big", doc, 24, (sent, total) => told.push(`${sent} of ${total}`));
    expect(pieces.join("")).toBe(doc.join(""));
    expect(told).toEqual(groups.map((_, i) => `${i} of ${groups.length}`));
    expect(service.calls("POST /reports")[0]?.body).toEqual({ projectId: 7, name: "Big", uploadId: 9 });
    expect(service.sent.at(-1)?.path).toBe("/reports");
  });

  it("lists a row under every section it fails but counts its URL once", () => {
    const doc = buildReportDocument({
      ...base,
      rows: [
        { url: "https://site.test/gone", status: 404, contentType: html, title: "Gone", canonical: "https://site.test/gone", indexability: "Non-Indexable" },
        { url: "https://site.test/ok", status: 200, contentType: html, title: "Ok", h1: "Ok", canonical: "https://site.test/ok", indexability: "Indexable", audit: { grammarError: "Checker unreachable" } },
        { url: "https://site.test/shop?sort=price", status: 200, contentType: html, title: "Shop", h1: "Shop", canonical: "c", indexability: "Non-Indexable" },
        { url: "https://site.test/a.png", status: 200, contentType: "image/png", indexability: "Indexable", audit: { grammarError: "An image is not checked" } },
      ],
    });
    expect(sectionCount(doc, "Non-success responses")).toBe(1);
    // The 404 answer is not a page missing a heading.
    expect(sectionCount(doc, "Missing H1")).toBe(0);
    // An image has no title to miss.
    expect(sectionCount(doc, "Missing titles")).toBe(0);
    expect(sectionCount(doc, "Unexpected non-indexable URLs")).toBe(1);
    expect(sectionCount(doc, "Intentional crawl exclusions")).toBe(1);
    expect(sectionCount(doc, "Spelling and grammar findings")).toBe(1);
    expect(doc).toContain("Checker unreachable");
    expect(doc).not.toContain("An image is not checked");
    expect(doc).toMatch(/<strong>2<\/strong>URLs with issues/);
    expect(doc).toMatch(/<strong>3<\/strong>successful responses/);
  });

  it("judges titles, headings, canonicals and audits on 2xx HTML pages only", () => {
    const page = (url: string, status: number, contentType: string) => ({
      url,
      status,
      contentType,
      title: "",
      h1: "",
      canonical: "",
      indexability: status === 200 ? "Indexable" : "Non-Indexable",
      audit: { htmlIssues: ["Missing doctype"], accessibilityIssues: ["Image without alt"] },
    });
    const doc = buildReportDocument({
      ...base,
      rows: [
        page("https://site.test/", 200, html),
        page("https://site.test/bare", 204, ""),
        page("https://site.test/moved", 301, html),
        page("https://site.test/found", 302, html),
        page("https://site.test/gone", 404, html),
        page("https://site.test/broken", 500, html),
        page("https://site.test/file.pdf", 200, "application/pdf"),
      ],
    });
    for (const heading of ["Missing titles", "Missing H1", "Missing canonicals", "HTML validation issues", "Accessibility issues"])
      expect(sectionCount(doc, heading)).toBe(1);
    expect(sectionCount(doc, "Non-success responses")).toBe(4);
    // Only the page's own findings are evidence: the error pages' bodies show none.
    expect(doc.split("Missing doctype").length - 1).toBe(5);
    expect(doc).toContain("<tr><td>https://site.test/gone</td><td>404</td><td>Non-Indexable</td><td>—</td></tr>");
  });

  it.each([
    ["https://site.test/shop?sort=price", "Non-Indexable", true],
    ["https://site.test/shop?Sort=price", "Non-Indexable", false],
    ["https://site.test/shop?view=grid", "Indexable", false],
    ["not a url?page=2", "Non-Indexable", false],
  ])("%s (%s) is an intentional exclusion: %s", (url, indexability, expected) => {
    expect(isIntentionalExclusion({ url, indexability })).toBe(expected);
  });

  it("shows monitors with their observations and the note on where they come from", () => {
    const monitors = monitorsOf([
      { url: "https://site.test/health", expectedStatus: 200, latest: { status: 503, responseMs: 41, noindex: true, error: "" } },
      { url: "https://site.test/new", expectedStatus: 200, latest: null },
    ]);
    const doc = buildReportDocument({ ...base, rows: [], monitors });
    expect(doc).toContain("<td>503</td><td>41 ms</td><td>noindex</td>");
    expect(doc).toContain("<td>Pending</td><td>—</td><td>allowed / not observed</td>");
    expect(buildReportDocument({ ...base, rows: [] })).toContain("No technical monitors configured.");
  });
});
