import { describe, expect, it } from "vitest";
import { createScheduleRunner, type RunnerDeps } from "../../src/automation/scheduleRunner";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const PAST = "2026-12-16T11:00:00Z";
const FUTURE = "2026-12-17T11:00:00Z";

interface Call {
  method: string;
  path: string;
  body: unknown;
}

// A runner over fakes: the service answers from `routes`, the crawl job walks through `jobStates`.
function setup(options: {
  schedules: Record<string, unknown>[];
  projects?: Record<string, unknown>[];
  routes?: Record<string, (body: unknown) => unknown>;
  jobStates?: (Record<string, unknown> | null)[];
  analyse?: RunnerDeps["analyse"];
  access?: Awaited<ReturnType<RunnerDeps["siteAccess"]>>;
}) {
  const calls: Call[] = [];
  const notices: [string, string][] = [];
  const crawls: unknown[] = [];
  const jobs = [...(options.jobStates ?? [null, { state: "running" }, { state: "completed" }])];
  const projects = options.projects ?? [{ id: 7, name: "Shop", domain: "https://shop.example" }];
  const routes: Record<string, (body: unknown) => unknown> = {
    "GET /schedules": () => options.schedules,
    "GET /projects": () => projects,
    "GET /settings": () => ({}),
    ...options.routes,
  };
  let analyses = 0;
  const deps: RunnerDeps = {
    api: async <T,>(path: string, init?: { method?: string; body?: string }) => {
      const method = init?.method ?? "GET";
      const body = init?.body ? (JSON.parse(init.body) as unknown) : undefined;
      calls.push({ method, path, body });
      const route = routes[`${method} ${path}`] ?? routes[`${method} ${path.split("?")[0]}`];
      if (route) return route(body) as T;
      if (method === "POST" && /^\/schedules\/[^/]+\/run$/.test(path)) return {} as T;
      throw new Error(`No route for ${method} ${path}`);
    },
    getCrawlJob: async () => (jobs.length > 1 ? jobs.shift()! : jobs[0]!) ?? null,
    startCrawlJob: async (args) => {
      crawls.push(args);
      return "job-1";
    },
    siteAccess: async () => options.access ?? {},
    analysisBusy: () => false,
    analyse:
      options.analyse ??
      (async () => {
        analyses += 1;
        return { summary: { rows: [] } };
      }),
    notify: (message, level) => notices.push([level, message]),
    now: () => NOW,
    // A real turn of the event loop, so a test can act while a crawl is being waited for.
    wait: () => new Promise((resolve) => setTimeout(resolve, 0)),
  };
  const runner = createScheduleRunner(deps);
  return { runner, calls, notices, crawls, analyses: () => analyses, reports: () => calls.filter((c) => c.path.endsWith("/run")) };
}

const crawlSchedule = (id: number, extra: Record<string, unknown> = {}) => ({ id, projectId: 7, action: "crawl", enabled: true, nextRun: PAST, ...extra });
const auditSchedule = (id: number, extra: Record<string, unknown> = {}) => ({ id, projectId: 7, action: "seo-autopilot", enabled: true, nextRun: PAST, ...extra });

describe("choosing the due schedule", () => {
  it("runs only the first due schedule, the second once the first has been reported", async () => {
    const schedules = [
      crawlSchedule(1, { action: "report" }),
      crawlSchedule(2, { enabled: false }),
      crawlSchedule(3, { nextRun: FUTURE }),
      crawlSchedule(4),
      auditSchedule(5),
    ];
    const t = setup({ schedules, routes: { "POST /schedules/4/run": () => ((schedules[3]!.nextRun = FUTURE), {}) } });
    await t.runner.tick();
    expect(t.reports().map((c) => c.path)).toEqual(["/schedules/4/run"]);
    expect(t.analyses()).toBe(0);
    await t.runner.tick();
    expect(t.reports().map((c) => c.path)).toEqual(["/schedules/4/run", "/schedules/5/run"]);
  });

  it("runs nothing for a due schedule whose project is not in the list", async () => {
    const t = setup({ schedules: [crawlSchedule(1, { projectId: 99 })] });
    await t.runner.tick();
    expect(t.crawls).toEqual([]);
    expect(t.reports()).toEqual([]);
    expect(t.runner.busy()).toBe(false);
  });

  it("never starts a second run while one is still going", async () => {
    let finish: () => void = () => undefined;
    let analyses = 0;
    const t = setup({
      schedules: [auditSchedule(1)],
      analyse: () => {
        analyses += 1;
        return new Promise((resolve) => (finish = () => resolve({ summary: { rows: [] } })));
      },
    });
    const first = t.runner.tick();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(t.runner.busy()).toBe(true);
    await t.runner.tick();
    await t.runner.tick();
    expect(analyses).toBe(1);
    finish();
    await first;
    expect(t.runner.busy()).toBe(false);
    expect(t.reports()).toHaveLength(1);
  });
});

describe("crawl schedules", () => {
  it.each([
    ["no config", undefined, 500, false],
    ["JavaScript, 100", { limit: 100, renderMode: "javascript" }, 100, true],
    ["unlimited", { limit: 0, renderMode: "static" }, 0, false],
  ])("%s", async (_, config, limit, renderJavascript) => {
    const t = setup({ schedules: [crawlSchedule(1, { config })] });
    await t.runner.tick();
    expect(t.crawls).toEqual([{ projectId: "7", startUrl: "https://shop.example", limit, options: { renderJavascript } }]);
    expect(t.reports()).toEqual([{ method: "POST", path: "/schedules/1/run", body: undefined }]);
    expect(t.notices).toEqual([
      ["info", "Scheduled crawl started for Shop."],
      ["success", "Scheduled crawl for Shop is complete and saved locally."],
    ]);
  });

  it("reaches the project's allowed local site with the account's User-Agent", async () => {
    const t = setup({ schedules: [crawlSchedule(1)], access: { allowedLocalOrigin: "127.0.0.1:8080", userAgent: "ShopBot/2" } });
    await t.runner.tick();
    expect(t.crawls).toEqual([
      {
        projectId: "7",
        startUrl: "https://shop.example",
        limit: 500,
        options: { renderJavascript: false, allowedLocalOrigin: "127.0.0.1:8080", userAgent: "ShopBot/2" },
      },
    ]);
  });

  it("tells a failure once for each nextRun and reports it at every tick", async () => {
    const schedule: Record<string, unknown> = crawlSchedule(1);
    const t = setup({
      schedules: [schedule],
      jobStates: [null, { state: "failed", error: "Refused" }],
      // The service marks the run whose failure it has told.
      routes: { "POST /schedules/1/run": () => ((schedule.failedNextRun = schedule.nextRun), schedule) },
    });
    await t.runner.tick();
    await t.runner.tick();
    await t.runner.tick();
    expect(t.reports()).toHaveLength(3);
    expect(t.notices.filter(([level]) => level === "error")).toEqual([["error", "Refused"]]);
    // Moved to another run, the schedule's next failure is news again.
    schedule.nextRun = "2026-12-16T11:30:00Z";
    await t.runner.tick();
    expect(t.notices.filter(([level]) => level === "error")).toHaveLength(2);
  });

  it("waits for a crawl the user is running, without reporting", async () => {
    const t = setup({ schedules: [crawlSchedule(1)], jobStates: [{ state: "paused" }] });
    await t.runner.tick();
    expect(t.crawls).toEqual([]);
    expect(t.reports()).toEqual([]);
    expect(t.notices).toEqual([["warning", "Scheduled crawl for Shop is waiting for the active crawl to finish."]]);
  });

  it.each([
    [{ state: "failed", error: "DNS lookup failed" }, "DNS lookup failed"],
    [{ state: "stopped" }, "Scheduled crawl ended as stopped"],
  ])("reports a crawl that ended as %o as failed, with its message", async (end, message) => {
    const t = setup({ schedules: [crawlSchedule(1)], jobStates: [null, end] });
    await t.runner.tick();
    expect(t.reports()).toEqual([{ method: "POST", path: "/schedules/1/run", body: { error: message } }]);
    expect(t.notices.at(-1)).toEqual(["error", message]);
  });

  it("reports nothing when stopped in the middle of a crawl", async () => {
    const t = setup({ schedules: [crawlSchedule(1)], jobStates: [null, { state: "running" }] });
    const run = t.runner.tick();
    await new Promise((resolve) => setTimeout(resolve, 0));
    t.runner.stop();
    await run;
    expect(t.reports()).toEqual([]);
  });
});

describe("Autopilot schedules", () => {
  const gscRows = {
    rows: [
      { keys: ["fibre guide", "https://shop.example/fibre"], clicks: 3, impressions: 120, ctr: 0.025, position: 8 },
      { keys: ["cable guide", ""], clicks: 0, impressions: 50, ctr: 0, position: 3 },
    ],
  };

  it("posts the proposals of the search rows with the measured evidence, then reports the run", async () => {
    const t = setup({
      schedules: [auditSchedule(1)],
      routes: {
        "GET /settings": () => ({ gscProperty: "sc-domain:shop.example" }),
        "GET /keywords/gsc": () => gscRows,
        "GET /autopilot/measurements": () => ({ configured: true, evidence: { source: "Analytics", sampleSize: 40 } }),
        "POST /autopilot/runs": () => ({ id: 1 }),
      },
    });
    await t.runner.tick();
    const paths = t.calls.map((c) => `${c.method} ${c.path}`);
    expect(paths).toContain("GET /keywords/gsc?property=sc-domain%3Ashop.example");
    expect(paths).toContain("GET /autopilot/measurements?projectId=7");
    const posted = t.calls.find((c) => c.path === "/autopilot/runs")?.body as Record<string, unknown>;
    expect(posted).toMatchObject({
      projectId: 7,
      gscProperty: "sc-domain:shop.example",
      windowStart: "2026-09-15",
      windowEnd: "2026-12-14",
      summary: { proposals: 1, source: "scheduled GSC + local crawl" },
    });
    const [proposal] = posted.recommendations as { query: string; evidence: string[] }[];
    expect(proposal?.query).toBe("fibre guide");
    expect(proposal?.evidence.at(-1)).toBe("First-party measurements: Analytics · sample size 40");
    expect(t.reports()).toHaveLength(1);
    expect(t.notices.at(-1)).toEqual(["success", "Scheduled SEO audit for Shop is complete. The report is ready."]);
  });

  it.each([
    ["without a Search Console property", {}, undefined],
    ["without proposals", { "GET /settings": () => ({ gscProperty: "p" }), "GET /keywords/gsc": () => ({ rows: [] }) }, undefined],
    [
      "when Search Console fails",
      {
        "GET /settings": () => ({ gscProperty: "p" }),
        "GET /keywords/gsc": () => {
          throw new Error("Connect Google first");
        },
      },
      ["warning", "Scheduled crawl completed, but GSC recommendations failed: Connect Google first"],
    ],
  ])("is reported %s, nothing posted", async (_, routes, warning) => {
    const t = setup({ schedules: [auditSchedule(1)], routes });
    await t.runner.tick();
    expect(t.calls.some((c) => c.path === "/autopilot/runs")).toBe(false);
    expect(t.reports()).toEqual([{ method: "POST", path: "/schedules/1/run", body: undefined }]);
    if (warning) expect(t.notices).toContainEqual(warning);
  });

  it("names the audit's report when it reports the run", async () => {
    const t = setup({ schedules: [auditSchedule(1)], analyse: async () => ({ summary: { rows: [] }, reportId: 31 }) });
    await t.runner.tick();
    expect(t.reports()).toEqual([{ method: "POST", path: "/schedules/1/run", body: { reportId: 31 } }]);
  });

  it("reports an analysis without a crawl summary as failed", async () => {
    const t = setup({ schedules: [auditSchedule(1)], analyse: async () => ({}) });
    await t.runner.tick();
    expect(t.reports()[0]?.body).toEqual({ error: "SEO Autopilot analysis did not produce a crawl summary." });
  });
});
