import { afterEach, describe, expect, it, vi } from "vitest";
import type { IssueGroup } from "../../../src/views/issues/issueEngine";
import { handOverToResults, retestUrls, type RetestResult } from "../../../src/views/issues/retest";

const group = (extra: Partial<IssueGroup> = {}): IssueGroup => ({
  id: "Page Titles::Missing title", title: "Missing title", detail: "", impact: "Medium", confidence: "High", effort: "Low",
  count: 3, urls: ["https://s.test/a", "https://s.test/b", "https://s.test/c"], priority: 200, lifecycle: "New",
  issueClass: "Page Titles", issueType: "Missing title", ...extra,
});
const fresh = (url: string, titles: string[]) => ({ url, status: 200, contentType: "text/html", issues: { "Page Titles": titles } });

async function run(g: IssueGroup, check: (url: string) => Promise<unknown>, limitMs?: number) {
  const results: RetestResult[] = [];
  const asked: string[] = [];
  const notFixed = await retestUrls(
    g,
    {
      check: (url) => {
        asked.push(url);
        return check(url);
      },
      onResult: (r) => results.push(r),
    },
    limitMs,
  );
  return { results, asked, notFixed };
}

afterEach(() => vi.useRealTimers());

describe("retest", () => {
  it("stops after the first URL where the issue is still detected", async () => {
    const out = await run(group(), async (url) => fresh(url, ["Missing title"]));
    expect(out.asked).toEqual(["https://s.test/a"]);
    expect(out.notFixed).toBe(true);
    expect(out.results).toEqual([
      { url: "https://s.test/a", status: "Still detected", httpStatus: 200, evidence: "Page Titles: Missing title is present in fresh crawl evidence." },
    ]);
  });

  it("goes on past fixed URLs and failures", async () => {
    const out = await run(group(), async (url) => {
      if (url.endsWith("/b")) throw "The URL is not present in the selected crawl";
      return fresh(url, url.endsWith("/c") ? ["Missing title"] : ["Title too long"]);
    });
    expect(out.results.map((r) => [r.status, r.evidence])).toEqual([
      ["Fixed", "The issue was not found in fresh crawl evidence."],
      ["Check failed", "The URL is not present in the selected crawl"],
      ["Still detected", "Page Titles: Missing title is present in fresh crawl evidence."],
    ]);
  });

  it("a URL that does not answer within 22 seconds is a failed check, and the next URL is checked", async () => {
    vi.useFakeTimers();
    const pending = run(group(), (url) => (url.endsWith("/a") ? new Promise(() => undefined) : Promise.resolve(fresh(url, []))));
    await vi.advanceTimersByTimeAsync(21_999);
    await vi.advanceTimersByTimeAsync(1);
    const out = await pending;
    expect(out.results[0]).toEqual({ url: "https://s.test/a", status: "Check failed", evidence: "Fresh URL check timed out after 22 seconds" });
    expect(out.results.slice(1).map((r) => r.status)).toEqual(["Fixed", "Fixed"]);
    expect(out.notFixed).toBe(false);
  });

  it("a group without class and type is judged by its built-in check, else never detected", async () => {
    const h1 = group({ id: "h1", issueClass: undefined, issueType: undefined, title: "Add missing H1 headings", urls: ["https://s.test/a"] });
    const out = await run(h1, async (url) => ({ url, status: 200, contentType: "text/html", h1: "" }));
    expect(out.results[0]?.status).toBe("Still detected");
    expect(out.results[0]?.evidence).toBe("SEO: Add missing H1 headings is present in fresh crawl evidence.");
    const unknown = group({ id: "AI · X::Y", issueClass: undefined, issueType: undefined, urls: ["https://s.test/a"] });
    expect((await run(unknown, async (url) => ({ url, h1: "" }))).results[0]?.status).toBe("Fixed");
  });
});

describe("hand-over to the results browser", () => {
  it("writes the tab, the title and, with class and type, the issue filter", () => {
    sessionStorage.clear();
    handOverToResults(group(), sessionStorage);
    expect([sessionStorage.getItem("crawl-review-tab"), sessionStorage.getItem("crawl-review-title"), sessionStorage.getItem("crawl-review-issue")]).toEqual([
      "Issue Pages", "Page Titles: Missing title", "Page Titles: Missing title",
    ]);
    // A group without a class leaves no stale issue filter behind.
    handOverToResults(group({ id: "thin", issueClass: undefined, issueType: undefined, title: "Review thin pages" }), sessionStorage);
    expect(sessionStorage.getItem("crawl-review-title")).toBe("SEO: Review thin pages");
    expect(sessionStorage.getItem("crawl-review-issue")).toBeNull();
  });
});
