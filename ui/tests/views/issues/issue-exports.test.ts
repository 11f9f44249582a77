import { describe, expect, it } from "vitest";
import type { IssueGroup } from "../../../src/views/issues/issueEngine";
import { backlogSheet, issueFileSlug, issueGroupSheet, issueReportHtml } from "../../../src/views/issues/issueExports";

const group = (extra: Partial<IssueGroup> = {}): IssueGroup => ({
  id: "H1::Missing H1", title: "Missing H1", detail: "Add one heading.", impact: "Medium", confidence: "High", effort: "Low",
  count: 2, urls: ["https://s.test/a", "https://s.test/b"], priority: 200, lifecycle: "New",
  issueClass: "H1", issueType: "Missing H1", fixability: "Automatable", ...extra,
});

describe("issueFileSlug", () => {
  it.each([
    [{ issueType: "Missing H1 (main)" }, "missing-h1-main"],
    [{ issueType: undefined, title: "" }, "seo-issue"],
    [{ issueType: undefined, title: "Réponse lente" }, "re-ponse-lente"],
    [{ issueType: "x".repeat(100) }, "x".repeat(80)],
    [{ issueType: "--<>--" }, "seo-issue"],
  ])("%j → %s", (extra, slug) => {
    expect(issueFileSlug(group(extra))).toBe(slug);
  });
});

describe("table exports", () => {
  it("one group: a row per URL; without a class the heading has no prefix and the class column says SEO", () => {
    const sheet = issueGroupSheet(group({ issueClass: undefined, issueType: undefined, title: "Review thin pages" }));
    expect(sheet.title).toBe("Review thin pages – affected pages");
    expect(sheet.rows).toHaveLength(2);
    expect(sheet.rows[0]?.slice(0, 7)).toEqual(["Review thin pages", "SEO", "Review thin pages", "https://s.test/a", "Medium", "Detected", "Add one heading."]);
    expect(issueGroupSheet(group()).rows[1]?.[0]).toBe("H1: Missing H1");
  });

  it("the backlog lists the URLs of ignored groups too, with their status", () => {
    const sheet = backlogSheet([group(), group({ id: "b", issueType: "Gone", urls: ["https://s.test/c"], status: "ignored" })]);
    expect(sheet.headers).toEqual(["Issue", "Source", "URL", "Impact", "Confidence", "Effort", "Priority", "Status", "Recommended fix"]);
    expect(sheet.rows.map((r) => [r[0], r[2], r[7]])).toEqual([
      ["Missing H1", "https://s.test/a", "active"],
      ["Missing H1", "https://s.test/b", "active"],
      ["Gone", "https://s.test/c", "ignored"],
    ]);
  });
});

describe("HTML issue report", () => {
  const report = (groups: IssueGroup[]) =>
    issueReportHtml({ groups, rowCount: 12345, score: 71, occurrences: 9, fixed: 1, generatedAt: new Date("2026-12-16T10:00:00Z"), locale: "en-US" });

  it("escapes every inserted text, in the index, the heading and the URL list", () => {
    const html = report([group({ issueClass: "AI · <b>", issueType: `<script>alert("x")</script> 'q' & more`, urls: [`https://s.test/?a="1"&b=<i>`] })]);
    expect(html).not.toContain("<script>");
    expect(html).not.toContain("<b>");
    expect(html).toContain("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &#39;q&#39; &amp; more");
    expect(html).toContain(`<a href="https://s.test/?a=&quot;1&quot;&amp;b=&lt;i&gt;">`);
    // The index, the heading and the fix example that quotes the type.
    expect(html.match(/&lt;script&gt;alert/g)).toHaveLength(3);
    // A target that is not a web address is listed as text, never as a link.
    const odd = report([group({ urls: ["javascript:alert(1)", "HTTPS://s.test/x"] })]);
    expect(odd).toContain("<li>javascript:alert(1)</li>");
    expect(odd).toContain('<li><a href="HTTPS://s.test/x">');
  });

  it("has a hero with the figures, an index and one numbered section per group", () => {
    const html = report([group(), group({ id: "b", issueClass: undefined, issueType: undefined, title: "Review thin pages", fixability: undefined })]);
    expect(html).toMatch(/^<!doctype html><html lang="en"><head><meta charset="utf-8">/);
    expect(html).toContain("<title>AI Analysis – complete SEO issue report</title>");
    expect(html).toContain("from 12,345 crawled URLs.");
    expect(html).toContain("<strong>2</strong>Issue groups");
    expect(html).toContain('<li><a href="#issue-2">Review thin pages</a> 2 URLs · Medium</li>');
    expect(html).toContain('<section class="card" id="issue-1"><h2><span class="number">1</span>H1: Missing H1</h2>');
    expect(html).toContain("2 affected URLs · Medium impact · High confidence · Low effort · priority 200 · Automatable</p>");
    expect(html).toContain("priority 200</p>");
    expect(html).toContain("<summary>Affected URLs (2)</summary>");
    expect(html.match(/href="#contents">Back to contents/g)).toHaveLength(2);
  });
});
