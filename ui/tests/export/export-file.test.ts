import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/core/transport";
import { exportFile, forgetExportProjects } from "../../src/export/exportFile";

const projects = [
  { id: 3, name: "Acme Shop", domain: "https://acme.example" },
  { id: "9", name: "", domain: "https://www.fjord.org" },
];

let calls: { command: string; args: Record<string, unknown> }[];
let notices: { message: string; level: string; action?: { label: string; onClick: () => void } }[];
let saveToDirectory: boolean;
let dialogAnswer: string | null;

function onNotice(event: Event) {
  notices.push((event as CustomEvent).detail);
}

beforeEach(() => {
  calls = [];
  notices = [];
  saveToDirectory = true;
  dialogAnswer = "/home/u/chosen.csv";
  forgetExportProjects();
  window.addEventListener("velmora:notice", onNotice);
  vi.stubGlobal(
    "fetch",
    vi.fn(() => Promise.resolve(new Response(JSON.stringify(projects), { status: 200 }))),
  );
  setTransport({
    invoke: (command, args) => {
      // The service's address, asked once by the first request to the service.
      if (command === "get_web_service_origin") return Promise.resolve("http://127.0.0.1:18080");
      calls.push({ command, args });
      if (command === "load_project_export_settings")
        return Promise.resolve({ saveToDirectory, directory: "/home/u/exports" });
      if (command === "export_analysis_file") return Promise.resolve(`/home/u/exports/${String(args.fileName)}`);
      if (command === "save_export_file") return Promise.resolve(dialogAnswer);
      if (command === "plugin:opener|open_path") return Promise.reject("No application can open this file");
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => undefined),
  });
});
afterEach(() => {
  window.removeEventListener("velmora:notice", onNotice);
  vi.unstubAllGlobals();
  setTransport(undefined);
});

describe("exportFile", () => {
  it.each([
    [3, "crawl-all-pages.csv", "acme-shop-crawl-all-pages.csv"],
    [3, "Acme-Shop-report.html", "Acme-Shop-report.html"],
    ["9", "issues.json", "fjord-issues.json"],
    [404, "issues.json", "issues.json"],
  ])("project %s names %s as %s in the project folder", async (id, name, expected) => {
    const path = await exportFile(id, name, "a,b");
    expect(path).toBe(`/home/u/exports/${expected}`);
    expect(calls.map((c) => c.command)).toEqual(["load_project_export_settings", "export_analysis_file"]);
    expect(calls[1]?.args).toEqual({ projectId: String(id), fileName: expected, content: "a,b" });
    expect(notices).toHaveLength(1);
    expect(notices[0]?.message).toBe(`Export completed successfully — saved to /home/u/exports/${expected}`);
    expect(notices[0]?.level).toBe("success");
  });

  it("goes through the save dialog, and a dismissed dialog is a warning", async () => {
    saveToDirectory = false;
    expect(await exportFile(3, "a.csv", "x")).toBe("/home/u/chosen.csv");
    dialogAnswer = null;
    expect(await exportFile(3, "a.csv", "x")).toBe("");
    expect(calls.filter((c) => c.command === "save_export_file").map((c) => c.args)).toEqual([
      { fileName: "acme-shop-a.csv", content: "x" },
      { fileName: "acme-shop-a.csv", content: "x" },
    ]);
    expect(notices.map((n) => [n.message, n.level])).toEqual([
      ["Export completed successfully — saved to /home/u/chosen.csv", "success"],
      ["Export cancelled.", "warning"],
    ]);
    // The project list is asked once for the page's life.
    expect(vi.mocked(fetch)).toHaveBeenCalledTimes(1);
  });

  it("shows the opener's failure as an error and passes command failures on", async () => {
    await exportFile(3, "a.csv", "x");
    notices[0]?.action?.onClick();
    await vi.waitFor(() => expect(notices[1]).toEqual({ message: "No application can open this file", level: "error", action: undefined }));
    setTransport({
      invoke: () => Promise.reject("Invalid export file name"),
      listen: () => Promise.resolve(() => undefined),
    });
    await expect(exportFile(3, "../x.csv", "x")).rejects.toBe("Invalid export file name");
    expect(notices).toHaveLength(2);
  });

  it("keeps an exact name as given, in the folder and through the dialog", async () => {
    expect(await exportFile(3, "llms.txt", "x", { exactName: true })).toBe("/home/u/exports/llms.txt");
    saveToDirectory = false;
    await exportFile(3, "README.md", "x", { exactName: true });
    expect(calls.find((c) => c.command === "save_export_file")?.args).toEqual({ fileName: "README.md", content: "x" });
  });

  it("names without a prefix when the project list cannot be loaded, and asks again later", async () => {
    vi.mocked(fetch).mockImplementationOnce(() => Promise.reject(new TypeError("network down")));
    expect(await exportFile(3, "a.csv", "x")).toBe("/home/u/exports/a.csv");
    expect(await exportFile(3, "a.csv", "x")).toBe("/home/u/exports/acme-shop-a.csv");
  });
});
