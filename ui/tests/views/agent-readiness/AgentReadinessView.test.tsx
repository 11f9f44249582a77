import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { forgetExportProjects } from "../../../src/export/exportFile";
import { AgentReadinessView } from "../../../src/views/agent-readiness/AgentReadinessView";
import { fakeService } from "../../fakeService";
import { scriptedCore, storedCrawlPages, type Handler } from "../crawl/scriptedCore";

const KEY = "agent-readiness-audit:7:v1";
const project = { id: 7, name: "Fjord", domain: "https://fjord.example", language: "en", market: "NO" };
const LLMS = "# Fjord\n\n> Pages for agents, reviewed.\n";
const answers: Record<string, { statuses: number[]; body: string } | "fail"> = {
  "https://fjord.example/llms.txt": { statuses: [301, 200], body: LLMS },
  "https://fjord.example/llms-full.txt": { statuses: [404], body: "Not found" },
  "https://fjord.example/pricing.md": "fail",
  "https://fjord.example/okf/README.md": { statuses: [200], body: "   " },
};

function inspect(args: Record<string, unknown>) {
  const answer = answers[String(args.url)];
  if (!answer || answer === "fail") return Promise.reject("Connection refused");
  return { sourceHtml: answer.body, renderedHtml: "", finalUrl: String(args.url), redirectChain: answer.statuses.map((status) => ({ url: "", status, location: "" })), extractionResult: null, responseHeaders: [] };
}

function core(overrides: Record<string, Handler> = {}) {
  return scriptedCore({
    load_selected_project: () => "7",
    list_crawl_views: () => [{ id: 3, urlCount: 1 }],
    load_crawl_page_members: storedCrawlPages([{ url: "https://fjord.example/", contentType: "text/html", indexability: "Indexable", title: "Home", description: "" }]),
    inspect_url_html: inspect,
    sync_analysis_findings: () => null,
    load_project_export_settings: () => ({ saveToDirectory: false, directory: "" }),
    save_export_file: (args) => `/home/u/${String(args.fileName)}`,
    ...overrides,
  });
}

beforeEach(() => {
  window.localStorage.clear();
  fakeService({ "GET /projects": () => ({ status: 200, body: [project] }) });
});

afterEach(() => {
  cleanup();
  clearRequestCache();
  forgetExportProjects();
  setTransport(undefined);
});

const checkButtons = () => [...document.querySelectorAll(".agent-check")].map((b) => [b.className, b.textContent]);

describe("Agent Readiness view", () => {
  it("audits the four files one by one, remembers the audit and sends the absent files as findings", async () => {
    const calls = core();
    render(<AgentReadinessView />);
    expect(await screen.findByText("Run the live audit. Absence is an opportunity, not a Google Search failure.")).toBeTruthy();
    expect(screen.getByText("0/4 resources detected")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Audit live files" });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    expect(button.textContent).toBe("Working…");
    await waitFor(() => expect(calls.count("sync_analysis_findings")).toBe(1));
    await waitFor(() => expect(button.textContent).toBe("Audit live files"));

    expect(calls.calls.filter((c) => c.command === "inspect_url_html").map((c) => c.args)).toEqual(
      Object.keys(answers).map((url) => ({ url, renderJavascript: false })),
    );
    expect(checkButtons()).toEqual([
      ["agent-check passed", "/llms.txtHTTP 200"],
      ["agent-check failed", "/llms-full.txtHTTP 404"],
      ["agent-check failed", "/pricing.mdHTTP error"],
      ["agent-check failed", "/okf/README.mdHTTP 200"],
    ]);
    expect(screen.getByText("25%")).toBeTruthy();
    expect(screen.getByText("1/4 resources detected")).toBeTruthy();
    const sent = calls.last("sync_analysis_findings") as { projectId: string; findings: { name: string }[] };
    expect(sent.projectId).toBe("7");
    expect(sent.findings.map((f) => f.name)).toEqual([
      "Production agent-readable file is missing: /llms-full.txt",
      "Production agent-readable file could not be fetched: /pricing.md",
      "Production agent-readable file looks invalid: /okf/README.md",
    ]);
    const stored = JSON.parse(window.localStorage.getItem(KEY) ?? "null") as { projectId: unknown; savedAt: string; checks: unknown[] };
    expect(stored.projectId).toBe(7);
    expect(Number.isNaN(Date.parse(stored.savedAt))).toBe(false);
    expect(stored.checks).toHaveLength(4);

    // A live file previews what the site sent; an empty one says so.
    fireEvent.click(screen.getByRole("button", { name: /\/llms\.txt/ }));
    expect(screen.getByRole("heading", { name: "Preview · /llms.txt · live" })).toBeTruthy();
    expect(screen.getByLabelText("Preview").textContent).toBe(LLMS);
    fireEvent.click(screen.getByRole("button", { name: /\/pricing\.md/ }));
    expect(screen.getByLabelText("Preview").textContent).toBe("The audited file is empty.");

    // The remembered audit is shown on the next opening, before any audit.
    cleanup();
    core();
    render(<AgentReadinessView />);
    await waitFor(() => expect(checkButtons()).toHaveLength(4));
  });

  it("keeps the checks and leaves the busy state when the core cannot store the findings", async () => {
    core({ sync_analysis_findings: () => Promise.reject("Query returned no rows") });
    render(<AgentReadinessView />);
    const button = screen.getByRole("button", { name: "Audit live files" });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Query returned no rows");
    expect(checkButtons()).toHaveLength(4);
    expect(button.textContent).toBe("Audit live files");
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["removes an unreadable stored audit", "{oops", null],
    ["ignores another project's audit under the key", JSON.stringify({ projectId: 8, checks: [{ path: "/llms.txt", status: 200, present: true, content: "" }] }), "same"],
  ])("%s", async (_, text, after) => {
    window.localStorage.setItem(KEY, text);
    const calls = core();
    render(<AgentReadinessView />);
    await waitFor(() => expect(calls.count("load_crawl_page_members")).toBe(1));
    expect(checkButtons()).toEqual([]);
    expect(window.localStorage.getItem(KEY)).toBe(after === "same" ? text : null);
  });

  it("previews and downloads the drafts under their own names", async () => {
    const calls = core();
    render(<AgentReadinessView />);
    const preview = screen.getByLabelText("Preview");
    await waitFor(() => expect(preview.textContent).toContain("- [Home](https://fjord.example/)"));
    expect(screen.getByRole("heading", { name: "Preview · llms.txt" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "pricing.md template" }));
    expect(preview.textContent).toContain("### [Plan name]");
    fireEvent.click(screen.getByRole("button", { name: "Download OKF README.md" }));
    await waitFor(() => expect(calls.last("save_export_file")?.fileName).toBe("README.md"));
    expect(String(calls.last("save_export_file")?.content)).toContain("type: website-knowledge-index");
  });

  it.each([
    ["a service failure", () => fakeService({ "GET /projects": () => ({ status: 500, body: { error: "Service down" } }) }), core, "ApiError: Service down"],
    ["a command failure", () => undefined, () => core({ load_crawl_page_members: () => Promise.reject("database is locked") }), "database is locked"],
  ])("shows %s in the error line", async (_, service, start, message) => {
    service();
    start();
    render(<AgentReadinessView />);
    expect((await screen.findByRole("alert")).textContent).toBe(message);
  });

  it("lists the first 500 indexable HTML pages in crawl order, reading pages of the crawl only until it has them", async () => {
    // Page 1: 400 eligible pages and 100 that are not; page 2: 101 eligible, so one is left over;
    // the other eight are not needed (two are asked for ahead).
    const rows = Array.from({ length: 5000 }, (_, i) => ({
      url: `https://fjord.example/p${i}`,
      title: i === 0 ? "" : `Page ${i}`,
      description: i === 1 ? "Second" : "",
      contentType: i % 5 === 4 && i < 500 ? "application/pdf" : "text/html; charset=utf-8",
      indexability: i === 3 ? "Non-Indexable" : "Indexable",
      statusCode: 200,
    }));
    const calls = core({ load_crawl_page_members: storedCrawlPages(rows) });
    render(<AgentReadinessView />);
    const preview = screen.getByLabelText("Preview");
    await waitFor(() => expect(preview.textContent).toContain("- [Page 2](https://fjord.example/p2)"));
    const lines = (preview.textContent ?? "").split("\n").filter((line) => line.startsWith("- ["));
    expect(lines).toHaveLength(500);
    expect(lines.slice(0, 3)).toEqual(["- [https://fjord.example/p0](https://fjord.example/p0)", "- [Page 1](https://fjord.example/p1): Second", "- [Page 2](https://fjord.example/p2)"]);
    // 399 of the first 500 rows are eligible (100 PDFs and one not indexable), then 101 more.
    expect(lines[499]).toBe("- [Page 600](https://fjord.example/p600)");
    const read = calls.calls.filter((c) => c.command === "load_crawl_page_members");
    expect(read.every((c) => c.args.members === "url,title,description,contentType,indexability" && c.args.crawlId === 3)).toBe(true);
    expect(Math.max(...read.map((c) => Number(c.args.offset)))).toBeLessThanOrEqual(1500);
  });

  it("has no drafts and no audit without a project", async () => {
    const calls = core({ load_selected_project: () => "" });
    render(<AgentReadinessView />);
    await waitFor(() => expect(calls.count("load_selected_project")).toBe(1));
    await new Promise((r) => setTimeout(r, 50));
    expect(calls.count("list_crawl_views") + calls.count("load_crawl_page_members")).toBe(0);
    expect(screen.getByLabelText("Preview").textContent).toBe("Select and crawl a project first.");
    expect(screen.queryByRole("button", { name: "Download llms.txt" })).toBeNull();
    expect((screen.getByRole("button", { name: "Audit live files" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
