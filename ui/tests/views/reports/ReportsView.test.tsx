import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { forgetExportProjects } from "../../../src/export/exportFile";
import { LEGACY_MESSAGE, ReportsView } from "../../../src/views/reports/ReportsView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  setTransport(undefined);
  forgetExportProjects();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const ROWS = [
  { url: "https://site.test/", status: 200, contentType: "text/html", title: "Home", h1: "Home", canonical: "https://site.test/", indexability: "Indexable" },
  { url: "https://site.test/gone", status: 404, contentType: "text/html", title: "<Gone>", indexability: "Non-Indexable" },
];

function mount({ rows = ROWS as unknown[], tooLarge = false } = {}) {
  let reports: Record<string, unknown>[] = [
    { id: 1, projectId: 7, name: "Older", status: "generated", createdAt: "2026-01-01T10:00:00Z", content: "<h1>Older</h1>" },
    { id: 2, projectId: 7, name: "Legacy", status: "generated", createdAt: "2026-01-02T10:00:00Z" },
  ];
  const service = fakeService({
    "GET /projects": () => ({ status: 200, body: [{ id: 7, name: "Shop", domain: "https://site.test" }] }),
    // As the service answers: the list without the documents, each read by its id.
    "GET /reports": () => ({ status: 200, body: reports.map(({ content, ...r }) => ({ ...r, hasContent: typeof content === "string" })) }),
    "GET /reports/1": () => ({ status: 200, body: reports.find((r) => r.id === 1) }),
    "POST /reports": (body) => {
      if (tooLarge) return { status: 413, body: { error: { message: "Request body is larger than 20 MiB" } } };
      const b = body as Record<string, unknown>;
      reports = [{ id: 3, projectId: b.projectId, name: b.name, status: "generated", createdAt: "2026-01-03T10:00:00Z", content: b.content }, ...reports];
      return { status: 201, body: reports[0] };
    },
    "DELETE /reports/1": () => {
      reports = reports.filter((r) => r.id !== 1);
      return { status: 204 };
    },
  });
  const core = scriptedCore({
    load_selected_project: () => "7",
    // The newest stored crawl, a page at a time with the members asked for.
    list_crawl_views: () => (rows.length > 0 ? [{ id: 3 }] : []),
    load_crawl_page_members: (args) => {
      const offset = Number(args.offset);
      const members = String(args.members).split(",");
      const page = (rows as Record<string, unknown>[]).slice(offset, offset + Number(args.limit));
      return { rows: page.map((row) => Object.fromEntries(Object.entries(row).filter(([key]) => members.includes(key)))), total: rows.length };
    },
    list_local_monitors: () => [{ id: 1, url: "https://site.test/health", expectedStatus: 200, latest: null }],
    load_project_export_settings: () => ({ saveToDirectory: false, directory: "" }),
    save_export_file: (args) => `/home/u/${String(args.fileName)}`,
  });
  render(<ReportsView />);
  return { service, core };
}

describe("Reports view", () => {
  it("generates a report from the newest crawl and the local monitors, absent evidence routes counting as empty", async () => {
    const { service } = mount();
    await screen.findByText("Older");
    expect(screen.getByText("2 reports")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Generate report" }));
    await screen.findByText("Evidence report generated. You can now open or download it.");
    const sent = service.calls("POST /reports");
    expect(sent).toHaveLength(1);
    const body = sent[0]?.body as { projectId: unknown; name: string; content: string };
    expect(body.projectId).toBe(7);
    expect(body.name).toMatch(/^SEO Evidence Report — /);
    expect(body.content).toContain("<td>&lt;Gone&gt;</td>");
    expect(body.content).toContain("<h2>Non-success responses (1)</h2>");
    // The section lists the project's local monitors; the service is not asked for any.
    expect(body.content).toContain("<td>https://site.test/health</td><td>200</td><td>Pending</td>");
    expect(service.calls("GET /monitors?projectId=7")).toHaveLength(0);
    expect(body.content).toContain("No AI visibility observations saved.");
    // The routes for visibility and experiments answered 404: the sections are empty, the report is made.
    expect(service.calls("GET /visibility/results?projectId=7")).toHaveLength(1);
    expect(screen.getByText("3 reports")).toBeTruthy();
  });

  it("names a document the service refuses for its size as too large, not the service as unreachable", async () => {
    mount({ tooLarge: true });
    await screen.findByText("Older");
    fireEvent.click(screen.getByRole("button", { name: "Generate report" }));
    await screen.findByText("The report is too large for the web service to store (Request body is larger than 20 MiB).");
  });

  it("says so when there is no crawl to report on", async () => {
    const { service } = mount({ rows: [] });
    await screen.findByText("Older");
    fireEvent.click(screen.getByRole("button", { name: "Generate report" }));
    await screen.findByText("Run a crawl first.");
    expect(service.calls("POST /reports")).toHaveLength(0);
  });

  it("previews in a frame that runs no script, downloads through the export routine and deletes after confirmation", async () => {
    const { core } = mount();
    await screen.findByText("Older");
    fireEvent.click(screen.getByRole("button", { name: "Open Older" }));
    const dialog = within(await screen.findByRole("dialog", { name: "Older" }));
    const frame = dialog.getByTitle("Older") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("srcdoc")).toBe("<h1>Older</h1>");

    fireEvent.click(dialog.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(core.last("save_export_file")?.fileName).toBe("shop-velmora-seo-report-1.html"));
    expect(core.last("save_export_file")?.content).toBe("<h1>Older</h1>");

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete Older" }));
    expect(confirm).toHaveBeenLastCalledWith("Delete “Older”?");
    expect(screen.getByRole("dialog", { name: "Older" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete Older" }));
    await waitFor(() => expect(screen.queryByText("Older")).toBeNull());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("1 report")).toBeTruthy();
  });

  it("a report without a stored document neither opens nor downloads", async () => {
    const { core, service } = mount();
    await screen.findByText("Legacy");
    fireEvent.click(screen.getByRole("button", { name: "Download Legacy" }));
    expect(await screen.findByText(LEGACY_MESSAGE)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Legacy" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(core.count("save_export_file")).toBe(0);
    expect(service.calls("GET /reports/2")).toHaveLength(0);
  });
});
