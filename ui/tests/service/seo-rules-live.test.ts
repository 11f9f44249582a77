// One page set evaluated by the real local service and by the interface's own evaluator: both
// paths must find the same pages for every rule of the catalogue.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { liveServiceBuilt, startLiveService, type LiveService } from "./liveService";
import { setTransport } from "../../src/core/transport";
import { evaluateSeoRules } from "../../src/data/seoRules";

let service: LiveService | undefined;
let base = "";

async function call(method: string, path: string, body: unknown, token = ""): Promise<Record<string, unknown>> {
  const answer = await fetch(`${base}${path}`, {
    method,
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return (await answer.json()) as Record<string, unknown>;
}

function page(path: string, overrides: Record<string, unknown> = {}) {
  const url = `https://shop.test${path}`;
  return {
    url,
    status: 200,
    contentType: "text/html; charset=utf-8",
    title: "Shop",
    description: "Everything for the shop",
    h1: "Shop",
    canonical: url,
    wordCount: 800,
    inlinks: 12,
    structuredDataCount: 2,
    ...overrides,
  };
}

// Every rule of the catalogue matches at least one of these rows; the first matches none.
const rows = [
  page("/"),
  page("/untitled", { title: "\u00a0UNTITLED Document", description: "Lorem Ipsum dolor", h1: "", canonical: "", wordCount: 120, inlinks: 2, structuredDataCount: 0 }),
  page("/files/", { title: "Index of /files", description: undefined, wordCount: 0, inlinks: undefined, structuredDataCount: undefined }),
  page("/shoes", { title: "Shoes, cheap shoes, buy shoes, shoes online" }),
  // A page without a title: rules for HTML judge 2xx pages, so the error answers below, which
  // have none either, no longer stand for it.
  page("/blank", { title: "", wordCount: 0 }),
  page("/gone", { status: 404, title: "Not found" }),
  page("/error", { status: 503, title: "", wordCount: 0 }),
  page("/old", { status: 301, title: "", h1: "", wordCount: 0 }),
  { url: "https://shop.test/logo.png", status: 404, contentType: "image/png", title: "", wordCount: 0 },
  { url: "https://shop.test/slow", status: 0, contentType: "", title: "" },
];

type Synced = { projectId: string; findings: { source: string; name: string; severity: string; fix: string; urls: string[] }[] };
const synced: Synced[] = [];

describe.skipIf(!liveServiceBuilt)("rule evaluation by the service and by the interface", () => {
  let projectId = "";

  beforeAll(async () => {
    service = await startLiveService();
    base = service.base;

    const made = (await call("POST", "/test/accounts", { email: "rules@example.com" })) as { temporaryPassword: string };
    const login = (await call("POST", "/auth/login", { email: "rules@example.com", password: made.temporaryPassword })) as { token: string };
    await call("PUT", "/auth/password", { currentPassword: made.temporaryPassword, newPassword: "Rules password 1" }, login.token);
    const project = await call("POST", "/projects", { name: "Shop", domain: "https://shop.test" }, login.token);
    projectId = String(project.id);
    localStorage.setItem("quillfen-token", login.token);

    let cache: unknown = null;
    setTransport({
      invoke: (command, args) => {
        if (command === "sync_analysis_findings") synced.push(args as Synced);
        if (command === "load_local_seo_rule_cache") return Promise.resolve(cache);
        if (command === "save_local_seo_rule_cache") cache = args.payload;
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => undefined),
    });
  });
  afterAll(async () => {
    await service?.stop();
    setTransport(undefined);
    localStorage.clear();
    delete window.__LARKSPAN_SERVICE_BASE__;
  });

  it("finds the same pages for every rule on both paths", async () => {
    const byService = await evaluateSeoRules(projectId, rows);
    // A project the service does not know fails the evaluation request, so the rows are
    // evaluated locally against the catalogue the service publishes.
    const byInterface = await evaluateSeoRules("999999", rows);
    expect(byInterface.findings).toEqual([]);

    const [api, local] = synced;
    expect(synced).toHaveLength(2);
    expect(api?.projectId).toBe(projectId);
    expect(api?.findings.every((f) => f.source === "Audit Rules · API" && f.fix.includes(" Validate: "))).toBe(true);
    expect(local?.findings.every((f) => f.source === "Audit Rules · Local")).toBe(true);

    const shape = (f: { name: string; severity: string; urls: string[] }) => ({ name: f.name, severity: f.severity, urls: f.urls });
    const fromService = (api?.findings ?? []).map(shape);
    const fromInterface = (local?.findings ?? []).filter((f) => f.urls.length > 0).map(shape);
    expect(fromInterface).toEqual(fromService);
    // Every rule took part: the page set leaves none of them without a page.
    expect(byService.findings).toHaveLength(local?.findings.length ?? -1);
    expect(fromService.flatMap((f) => f.urls)).not.toContain("https://shop.test/");
  });
});
