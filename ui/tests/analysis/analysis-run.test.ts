import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeService } from "../fakeService";
import { setTransport } from "../../src/core/transport";
import { clearRequestCache } from "../../src/data/requestCache";
import {
  buildReportHtml,
  collectCrawlEvidence,
  resetAnalysisRun,
  runCompleteAnalysis,
  subscribeAnalysisRun,
  type AnalysisRunState,
} from "../../src/analysis/analysisRun";
import { reportFindings } from "../../src/views/autopilot/autopilot";
import { apiRequest } from "../../src/service/api";

type Script = Record<string, (args: Record<string, unknown>) => unknown>;
let commands: { command: string; args: Record<string, unknown> }[];

function scriptCore(script: Script) {
  commands = [];
  setTransport({
    invoke: async (command, args) => {
      commands.push({ command, args: args as Record<string, unknown> });
      const handler = script[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args as Record<string, unknown>);
    },
    listen: () => Promise.resolve(() => undefined),
  });
}

const rows = [
  { url: "https://site.test/", status: 200, contentType: "text/html", title: "Home" },
  { url: "https://site.test/a", status: 200, contentType: "text/html", title: "A" },
];

// Stored crawls by id, the newest first, each read a page at a time with the members asked for.
const storedCrawls = (crawls: Record<number, Record<string, unknown>[]>, newest = Object.keys(crawls).map(Number)): Script => ({
  list_crawl_views: () => newest.map((id) => ({ id })),
  load_crawl_page_members: ({ crawlId, offset, limit, members }) => {
    const all = crawls[Number(crawlId)] ?? [];
    const keys = String(members).split(",");
    const page = all.slice(Number(offset), Number(offset) + Number(limit));
    return { rows: page.map((row) => Object.fromEntries(Object.entries(row).filter(([key]) => keys.includes(key)))), total: all.length };
  },
});

// A core with a stored crawl and no providers anywhere: what a fresh installation has.
const offlineCore = (overrides: Script = {}): Script => ({
  get_web_service_origin: () => "",
  get_crawl_job: () => null,
  ...storedCrawls({ 3: rows }),
  load_local_seo_rule_cache: () => null,
  sync_analysis_findings: () => null,
  inspect_indexer_access: () => ({ robotsUrl: "https://site.test/robots.txt", botAccess: { GPTBot: false, Googlebot: true, CCBot: false } }),
  run_local_lighthouse: () => Promise.reject("The Lighthouse runner is not available"),
  inspect_url_html: ({ url }) =>
    String(url).endsWith("/llms.txt")
      ? { redirectChain: [{ url, status: 200, location: "" }], sourceHtml: "# Site\nshort" }
      : String(url).endsWith("/pricing.md")
        ? { redirectChain: [{ url, status: 200, location: "" }], sourceHtml: "# Pricing\n\nPlans and prices for everyone." }
        : Promise.reject("connection refused"),
  list_recommendation_summaries: () => [{ id: 1, title: "Fix <titles>", action: "Write titles", affectedCount: 2, priority: 120 }],
  list_issue_groups: ({ crawlId }) => (crawlId === 3 ? [{ id: "g1", issueClass: "Content", title: "Missing H1", detail: "No H1 & more", count: 2 }] : []),
  ...overrides,
});

const project = { id: 7, name: "Site & Co", domain: "site.test" };
const syncs = () =>
  commands.filter((c) => c.command === "sync_analysis_findings").map((c) => c.args.findings as { source: string; name: string; urls: string[] }[]);

beforeEach(() => {
  resetAnalysisRun();
  clearRequestCache();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("runCompleteAnalysis without any provider", () => {
  it("says how far a crawl of several pages has been read and evaluated", async () => {
    const many = Array.from({ length: 1200 }, (_, i) => ({ url: `https://site.test/p${i}`, status: 200, contentType: "text/html", title: `P${i}` }));
    scriptCore(offlineCore(storedCrawls({ 3: many })));
    fakeService({
      "GET /settings": () => ({ status: 200, body: {} }),
      "POST /seo/evaluations": () => ({ status: 200, body: { findings: [] } }),
      "POST /reports": () => ({ status: 201, body: { id: 1 } }),
    });
    const seen: string[] = [];
    subscribeAnalysisRun((s) => seen.push(s.stage));
    await runCompleteAnalysis(project);
    const counted = seen.filter((stage) => /\d of \d/.test(stage));
    expect([...new Set(counted)]).toEqual([
      "Checking current and saved crawl evidence… 500 of 1,200 URLs read",
      "Checking current and saved crawl evidence… 1,000 of 1,200 URLs read",
      "Evaluating crawler evidence against executable SEO rules… 300 of 1,200 pages",
      "Evaluating crawler evidence against executable SEO rules… 600 of 1,200 pages",
      "Evaluating crawler evidence against executable SEO rules… 900 of 1,200 pages",
    ]);
  });

  it("walks every stage, shows the skips, stores the findings and posts a standard report", async () => {
    scriptCore(offlineCore());
    const service = fakeService({
      "GET /settings": () => ({ status: 200, body: {} }),
      "POST /reports": () => ({ status: 201, body: { id: 1 } }),
    });
    const seen: AnalysisRunState[] = [];
    subscribeAnalysisRun((s) => seen.push(s));
    const final = await runCompleteAnalysis(project);

    expect(seen.map((s) => [s.progress, s.stage])).toEqual([
      [0, ""],
      [1, "Preparing complete project analysis…"],
      [3, "Checking current and saved crawl evidence…"],
      [43, "Using existing crawl · 2 URLs"],
      [46, "Analyzing technical, content and linking evidence…"],
      [55, "Audit complete"],
      [58, "Evaluating crawler evidence against executable SEO rules…"],
      [58, "Evaluating crawler evidence against executable SEO rules…"],
      [60, "Checking Requirements and crawler access…"],
      [68, "Running local Lighthouse performance analysis…"],
      [77, "Loading search-position and traffic evidence…"],
      [77, "Loading search-position and traffic evidence… Skipped: Google Search Console not set up."],
      [81, "Generating one consolidated AI SEO growth analysis…"],
      [81, "Generating one consolidated AI SEO growth analysis… Skipped: Google Search Console and Analytics not set up."],
      [82, "Auditing agent-readable resources…"],
      [87, "Running AI visibility analyses…"],
      [87, "Running AI visibility analyses… Skipped: AI visibility not set up."],
      [92, "Materializing issues and repair recommendations…"],
      [96, "Generating consolidated evidence report…"],
      [100, "Standard analysis complete · issues and report are ready."],
    ]);
    expect(final).toMatchObject({ projectId: "7", running: false, progress: 100, summary: { rows }, reportId: 1 });
    expect(final.error).toBeUndefined();

    // Requirements, cannibalisation and agent files; no Performance call without a runner.
    const [access, cannibalization, agent, ...more] = syncs();
    expect(more).toEqual([]);
    expect(access).toEqual([expect.objectContaining({ source: "Requirements", urls: ["https://site.test/robots.txt"], fix: "Allow required crawlers in robots.txt: GPTBot, CCBot." })]);
    expect(cannibalization).toEqual([expect.objectContaining({ name: "No current cannibalization candidates", urls: [] })]);
    // A 20-character-or-less body counts as missing; a failed fetch as well.
    expect(agent?.map((f) => [f.name, f.urls])).toEqual([
      ["Missing agent-readable resource: /llms.txt", ["https://site.test/llms.txt"]],
      ["Missing agent-readable resource: /llms-full.txt", ["https://site.test/llms-full.txt"]],
      ["Missing agent-readable resource: /pricing.md", []],
      ["Missing agent-readable resource: /okf/README.md", ["https://site.test/okf/README.md"]],
    ]);

    const [report] = service.calls("POST /reports");
    const body = report?.body as { projectId: number; name: string; content: string };
    expect(body.projectId).toBe(7);
    expect(body.name).toMatch(/^Complete SEO Analysis — /);
    expect(body.content).toContain("<h1>Complete SEO Analysis — Site &amp; Co</h1>");
    expect(body.content).toContain("Mode: standard analysis.");
    expect(body.content).toContain(
      "2 crawled URLs · 1 issue groups · 1 recommendations · 0 AI content and growth opportunities · 0 GSC observations · 0 cannibalization review groups · 0 URLs with supported negative movement</p>",
    );
    expect(body.content).toContain("<h3>Fix &lt;titles&gt;</h3>");
    expect(service.sent.some((r) => r.path.startsWith("/keywords") || r.path.startsWith("/algorithm"))).toBe(false);
    // Only the Autopilot's own audits carry the findings block.
    expect(body.content).not.toContain("autopilot-data");
  });

  // The Autopilot's "Past reports" said of every report that it was not an Autopilot report:
  // nothing wrote the block its viewer reads.
  it("gives an Autopilot audit's report the findings the Autopilot view reads back", async () => {
    scriptCore(
      offlineCore({
        list_recommendation_summaries: () => [
          { id: 1, sourceIssueId: "Page Titles::Missing", title: "Fix titles", action: "Write a title for each page", rationale: "Titles lead the result" },
        ],
        // The groups come without their URL lists; each finding's URLs are read by group.
        list_issue_groups: ({ crawlId }) =>
          crawlId === 3
            ? [
                { id: "Page Titles::Missing", issueClass: "Page Titles", issueType: "Missing", title: "Missing </script> title", detail: "No title", impact: "High", confidence: "High", effort: "Low", count: 1, priority: 300, lifecycle: "new" },
                { id: "Cannibalization::q", issueClass: "Cannibalization", issueType: "q", title: "Two pages for q", detail: "d", impact: "Medium", confidence: "Medium", effort: "Medium", count: 2, priority: 90 },
                { id: "Response Codes::404", issueClass: "Response Codes", issueType: "404", title: "Ignored", status: "ignored", count: 1 },
              ]
            : [],
        load_issue_group_urls: ({ issueId }) => (issueId === "Page Titles::Missing" ? ["https://site.test/a"] : []),
      }),
    );
    const service = fakeService({
      "GET /settings": () => ({ status: 200, body: {} }),
      "POST /reports": () => ({ status: 201, body: { id: 5 } }),
    });
    await runCompleteAnalysis(project, true);
    const body = service.calls("POST /reports")[0]?.body as { name: string; content: string };
    expect(body.name).toMatch(/^SEO Autopilot — /);
    expect(body.content).not.toContain("</script> title");
    const findings = reportFindings(body.content);
    expect(findings).toEqual([
      {
        id: "Page Titles::Missing",
        title: "Missing </script> title",
        detail: "No title",
        impact: "High",
        analyzer: "Content Quality",
        urls: ["https://site.test/a"],
        confidence: "High",
        effort: "Low",
        priority: "300",
        evidence: [
          "1 of 2 crawled URLs affected",
          "Issue class: Page Titles · Missing",
          "Compared with the previous crawl: new",
          "Recommended action: Write a title for each page",
          "Why: Titles lead the result",
        ],
      },
      expect.objectContaining({ id: "Cannibalization::q", analyzer: "Keyword opportunities", priority: "90" }),
    ]);
  });

  it("returns the running state to a second call and starts nothing", async () => {
    let release: (value: unknown) => void = () => undefined;
    scriptCore(offlineCore({ inspect_indexer_access: () => new Promise((resolve) => (release = resolve)) }));
    fakeService({
      "GET /settings": () => ({ status: 200, body: {} }),
      "POST /reports": () => ({ status: 201, body: {} }),
    });
    const first = runCompleteAnalysis(project);
    await vi.waitFor(() => expect(commands.some((c) => c.command === "inspect_indexer_access")).toBe(true));
    const second = await runCompleteAnalysis({ id: 8, name: "Other", domain: "other.test" });
    expect(second).toMatchObject({ projectId: "7", running: true, progress: 60 });
    expect(commands.filter((c) => c.command === "load_crawl_page_members")).toHaveLength(1);
    release({ robotsUrl: "", botAccess: {} });
    expect((await first).progress).toBe(100);
  });

  it("records a failing report write and raises it", async () => {
    scriptCore(offlineCore());
    fakeService({
      "GET /settings": () => ({ status: 200, body: {} }),
      "POST /reports": () => ({ status: 500, body: { error: "Report store is read-only" } }),
    });
    await expect(runCompleteAnalysis(project)).rejects.toThrow("Report store is read-only");
    let last: AnalysisRunState | undefined;
    subscribeAnalysisRun((s) => (last = s));
    expect(last).toMatchObject({ running: false, stage: "Analysis failed", error: "Report store is read-only" });
  });
});

describe("collectCrawlEvidence", () => {
  it("uses a paused job's live rows, and an interrupted empty job falls back to the stored crawl", async () => {
    const live = Array.from({ length: 40 }, (_, i) => ({ url: `https://site.test/${i}` }));
    scriptCore({ get_crawl_job: () => ({ state: "paused", urlCount: 40 }), get_live_crawl_rows: () => live });
    const progress: [string, number][] = [];
    expect((await collectCrawlEvidence("7", "site.test", (s, p) => progress.push([s, p]))).rows).toHaveLength(40);
    expect(progress[1]).toEqual(["Using current paused crawl snapshot · 40 URLs", 78]);
    expect(commands.map((c) => c.command)).not.toContain("start_crawl_job");

    scriptCore({ get_crawl_job: () => ({ state: "interrupted", urlCount: 0 }), ...storedCrawls({ 3: rows }) });
    expect((await collectCrawlEvidence("7", "site.test", () => undefined)).rows).toEqual(rows);
  });

  it("crawls in the background when nothing is stored, and fails when the crawl saves nothing", async () => {
    vi.useFakeTimers();
    const jobs = [{ state: "running", urlCount: 150 }, { state: "completed", urlCount: 300, crawlId: 5 }];
    let polls = 0;
    scriptCore({
      get_crawl_job: () => (polls++ === 0 ? null : jobs[polls - 2] ?? null),
      ...storedCrawls({ 5: rows }, []),
      start_crawl_job: () => "job-1",
    });
    const progress: [string, number][] = [];
    const done = collectCrawlEvidence("7", "site.test", (s, p) => progress.push([s, p]));
    await vi.advanceTimersByTimeAsync(2000);
    expect((await done).rows).toEqual(rows);
    expect(commands.find((c) => c.command === "start_crawl_job")?.args).toEqual({ projectId: "7", startUrl: "https://site.test", limit: 10000, options: null });
    expect(progress).toContainEqual(["Crawling website · 150 URLs collected", 20]);
    expect(progress).toContainEqual(["Crawling website · 300 URLs collected", 30]);

    scriptCore({ get_crawl_job: () => null, ...storedCrawls({}), start_crawl_job: () => "job-2" });
    const never = collectCrawlEvidence("7", "http://site.test", () => undefined);
    const failed = expect(never).rejects.toThrow("The crawl did not produce saved evidence.");
    await vi.advanceTimersByTimeAsync(720_000);
    await failed;
    expect(commands.filter((c) => c.command === "get_crawl_job")).toHaveLength(721);
    expect(commands.find((c) => c.command === "start_crawl_job")?.args.startUrl).toBe("http://site.test");
  });

  it("crawls the project's allowed local site in the background with the account's User-Agent", async () => {
    localStorage.setItem("crawl-allowed-local-origin:7", "127.0.0.1:8080");
    fakeService({ "GET /settings": () => ({ status: 200, body: { userAgent: "ShopBot/2" } }) });
    await apiRequest("/settings");
    scriptCore({ get_crawl_job: () => null, ...storedCrawls({}), start_crawl_job: () => Promise.reject("stop here") });
    await expect(collectCrawlEvidence("7", "http://127.0.0.1:8080", () => undefined)).rejects.toBe("stop here");
    expect(commands.find((c) => c.command === "start_crawl_job")?.args.options).toEqual({
      allowedLocalOrigin: "127.0.0.1:8080",
      userAgent: "ShopBot/2",
    });
  });
});

describe("buildReportHtml", () => {
  it("names autopilot runs and an assessed update, escaping every inserted text", () => {
    const html = buildReportHtml({
      projectName: '"Q"',
      generatedAt: "now",
      autopilot: true,
      aiMode: true,
      rows: 1,
      issueGroups: [],
      recommendations: [],
      opportunities: 2,
      observations: 3,
      cannibalization: 0,
      affectedCount: 4,
      updateName: "Core <update>",
    });
    expect(html).toContain("Complete SEO Analysis — &quot;Q&quot;");
    expect(html).toContain("Generated now by AI Autopilot. Mode: AI-assisted analysis.");
    expect(html).toContain("when connected, plus AI growth analysis.");
    expect(html).toContain("4 URLs with supported negative movement during Core &lt;update&gt;");
  });
});
