import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/core/transport";
import { forgetExportProjects } from "../../src/export/exportFile";
import { buildExportTable, exportTablePieces, type ExportFormat } from "../../src/export/exportTable";
import { EXPORT_KINDS, exportCrawlInPieces, prepareCrawlExport, type ExportKind, type RowPages } from "../../src/views/results/bulkExports";
import type { Row } from "../../src/views/results/results";
import type { IssueGroup } from "../../src/views/issues/issueEngine";
import { backlogSheet, exportBacklog, exportIssueGroup, issueGroupSheet, issueReportHtml } from "../../src/views/issues/issueExports";

const FORMATS: ExportFormat[] = ["csv", "xls", "json", "html"];

// Cells that each format treats apart: quotes and commas, markup, absent values, numbers, a
// nested value, a line break, and a row shorter than the headers.
const HEADERS = ["A", "B", "C"];
const ROWS: unknown[][] = [
  ['say "hi", then go', 1, null],
  ["<b>&'</b>", 2.5, { k: [1, "x"] }],
  ["two\nlines", undefined, true],
  ["short"],
];

// What the pieces of `runs` put together make: a text file is its pieces one after another; a
// workbook's pieces are tables whose rows go into one sheet under the first one's title and headers.
function joined(format: ExportFormat, texts: string[]): string {
  if (format !== "xls") return texts.join("");
  const tables = texts.map((t) => JSON.parse(t) as { title: string; headers: string[]; rows: unknown[][] });
  return JSON.stringify({ title: tables[0]?.title, headers: tables[0]?.headers, rows: tables.flatMap((t) => t.rows) });
}

describe("a table in pieces", () => {
  it.each(FORMATS.flatMap((format) => [[format, [4]], [format, [1, 1, 1, 1]], [format, [3, 1]], [format, []]] as const))(
    "%s in runs of %j is the one-piece file",
    (format, sizes) => {
      const pieces = exportTablePieces("<Q&A>", HEADERS, format);
      const texts: string[] = [];
      let at = 0;
      for (const size of sizes) {
        texts.push(pieces.piece(ROWS.slice(at, at + size)));
        at += size;
      }
      const end = pieces.end();
      if (end !== "") texts.push(end);
      const whole = buildExportTable("<Q&A>", HEADERS, ROWS.slice(0, at), format);
      expect(joined(format, texts)).toBe(format === "xls" ? JSON.stringify(JSON.parse(whole.content)) : whole.content);
      expect(pieces.extension).toBe(whole.extension);
    },
  );
});

const page: Row = {
  url: "https://a.test/a",
  status: 200,
  contentType: "text/html",
  title: 'Say "hi", then go',
  h1: "A",
  canonical: "https://a.test/a/",
  indexability: "Indexable",
  outgoingUrls: ["https://a.test/b/", "https://a.test/missing"],
  externalOutgoingUrls: ["https://x.test/"],
  customExtractions: { price: "9" },
  issues: { H1: ["Multiple H1"], "Issue Pages": ["H1: Multiple H1"] },
  audit: { htmlIssues: ["Stray </div>"], grammarError: "Checker offline" },
};
const CRAWL: Row[] = [
  page,
  { url: "https://a.test/b", status: 404, contentType: "text/html", title: "", h1: "", canonical: "", indexability: "Non-indexable: 404", outgoingUrls: ["https://a.test/a"] },
  { url: "https://a.test/old", status: 301, finalUrl: "https://a.test/b", contentType: "text/html" },
  { url: "https://a.test/i.png", status: 200, contentType: "image/png", sizeBytes: 512, inlinks: 2 },
  { url: "https://a.test/b/", status: 500, contentType: "text/html", title: "B again" },
];
const SEGMENTS = [{ id: 1, projectId: "p", name: "Errors", field: "status", operator: "range", value: "400-499", position: 0 }];
const SCHEMAS = [{ name: "price" }];

// The crawl's rows a page of `size` at a time.
const pagesOf =
  (rows: readonly Row[], size: number): RowPages =>
  async (take) => {
    for (let at = 0; at < rows.length; at += size) if (!(await take(rows.slice(at, at + size), rows.length))) return;
  };

let calls: { command: string; args: Record<string, unknown> }[];
let notices: { message: string; level: string }[];
let dialogAnswer: string | null;
let failWrite: boolean;
const onNotice = (event: Event) => notices.push((event as CustomEvent).detail);

beforeEach(() => {
  calls = [];
  notices = [];
  dialogAnswer = "/home/u/chosen";
  failWrite = false;
  forgetExportProjects();
  window.addEventListener("velmora:notice", onNotice);
  vi.stubGlobal("fetch", vi.fn(() => Promise.resolve(new Response(JSON.stringify([{ id: 3, name: "Acme Shop" }]), { status: 200 }))));
  setTransport({
    invoke: (command, args) => {
      if (command === "get_web_service_origin") return Promise.resolve("http://127.0.0.1:18080");
      calls.push({ command, args });
      if (command === "load_project_export_settings") return Promise.resolve({ saveToDirectory: false, directory: "" });
      if (command === "begin_export_file")
        return Promise.resolve(dialogAnswer === null ? null : { exportId: 7, path: `${dialogAnswer}/${String(args.fileName)}` });
      if (command === "write_export_piece") return failWrite ? Promise.reject("No space left on device") : Promise.resolve(null);
      if (command === "finish_export_file") return Promise.resolve(`${dialogAnswer}/file`);
      if (command === "cancel_export_file") return Promise.resolve(null);
      if (command === "save_export_file") return Promise.resolve(`${String(dialogAnswer)}/${String(args.fileName)}`);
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

const pieces = () => calls.filter((c) => c.command === "write_export_piece").map((c) => String(c.args.content));

describe("a crawl export in pieces", () => {
  const kinds = EXPORT_KINDS.map((k) => k.value).filter((k) => k !== "current");
  it.each(kinds.flatMap((kind) => FORMATS.map((format) => [kind, format] as const)))(
    "%s as %s, a row a page, is the file the whole rows make",
    async (kind: ExportKind, format) => {
      const prepared = prepareCrawlExport(kind, format, { tab: "Internal", visible: [], all: CRAWL, segments: SEGMENTS, schemas: SCHEMAS });
      const read: number[] = [];
      const answer = await exportCrawlInPieces(
        "3",
        kind,
        format,
        { tab: "Internal", pages: pagesOf(CRAWL, 1), crawlPages: pagesOf(CRAWL, 2), segments: SEGMENTS, schemas: SCHEMAS },
        { onProgress: (n) => read.push(n), onePieceUpTo: 0 },
      );
      if ("error" in prepared) {
        expect(answer).toBe(prepared.error);
        expect(calls.some((c) => c.command === "begin_export_file")).toBe(false);
        return;
      }
      expect(answer).toBe("");
      const begin = calls.find((c) => c.command === "begin_export_file");
      expect(begin?.args).toEqual({ projectId: "3", fileName: `acme-shop-${prepared.fileName}`, saveToDirectory: false });
      const whole = format === "xls" ? JSON.stringify(JSON.parse(prepared.content)) : prepared.content;
      expect(joined(format, pieces())).toBe(whole);
      expect(calls.at(-1)?.command).toBe("finish_export_file");
      expect(read).toEqual([1, 2, 3, 4, 5]);
      expect(notices.at(-1)?.level).toBe("success");
    },
  );

  it.each(FORMATS)("%s: the pieces held while the file fits one go first once it outgrows it", async (format) => {
    const prepared = prepareCrawlExport("pages", format, { tab: "Internal", visible: [], all: CRAWL, segments: [], schemas: [] });
    const first = prepareCrawlExport("pages", format, { tab: "Internal", visible: [], all: CRAWL.slice(0, 2), segments: [], schemas: [] });
    const src = { tab: "Internal", pages: pagesOf(CRAWL, 2), crawlPages: pagesOf(CRAWL, 2), segments: [], schemas: [] };
    // Room for the first page's piece only.
    await exportCrawlInPieces("3", "pages", format, src, { onePieceUpTo: "content" in first ? first.content.length : 0 });
    expect(calls.filter((c) => c.command === "write_export_piece").length).toBeGreaterThan(1);
    expect(joined(format, pieces())).toBe("content" in prepared && (format === "xls" ? JSON.stringify(JSON.parse(prepared.content)) : prepared.content));
  });

  it("an export that fits one piece is written by one call, as the export routine writes any file", async () => {
    const prepared = prepareCrawlExport("pages", "html", { tab: "Internal", visible: [], all: CRAWL, segments: [], schemas: [] });
    const src = { tab: "Internal", pages: pagesOf(CRAWL, 1), crawlPages: pagesOf(CRAWL, 1), segments: [], schemas: [] };
    await exportCrawlInPieces("3", "pages", "html", src);
    expect(calls.map((c) => c.command)).toEqual(["load_project_export_settings", "save_export_file"]);
    expect(calls[1]?.args.content).toBe("content" in prepared && prepared.content);
  });

  it("the current table is written from its own pages", async () => {
    const visible = CRAWL.slice(0, 2);
    const prepared = prepareCrawlExport("current", "csv", { tab: "Page Titles", visible, all: CRAWL, segments: SEGMENTS, schemas: SCHEMAS });
    const src = { tab: "Page Titles", pages: pagesOf(visible, 1), crawlPages: pagesOf(CRAWL, 1), segments: SEGMENTS, schemas: SCHEMAS };
    await exportCrawlInPieces("3", "current", "csv", src, { onePieceUpTo: 0 });
    expect("content" in prepared && pieces().join("")).toBe("content" in prepared && prepared.content);
    expect(calls.find((c) => c.command === "begin_export_file")?.args.fileName).toBe("acme-shop-velmora-seo-crawl-page-titles.csv");
  });

  it("a dismissed dialog stops the reading and writes nothing", async () => {
    dialogAnswer = null;
    let asked = 0;
    const answer = await exportCrawlInPieces("3", "pages", "csv", {
      tab: "Internal",
      pages: async (take) => {
        for (const row of CRAWL) {
          asked += 1;
          if (!(await take([row], CRAWL.length))) return;
        }
      },
      crawlPages: pagesOf(CRAWL, 1),
      segments: [],
      schemas: [],
    }, { onePieceUpTo: 0 });
    expect(answer).toBe("");
    expect(asked).toBe(1);
    expect(pieces()).toEqual([]);
    expect(notices).toEqual([{ message: "Export cancelled.", level: "warning", action: undefined }]);
  });

  it("a failed piece gives the file up and passes the core's message on", async () => {
    failWrite = true;
    const src = { tab: "Internal", pages: pagesOf(CRAWL, 2), crawlPages: pagesOf(CRAWL, 2), segments: [], schemas: [] };
    await expect(exportCrawlInPieces("3", "pages", "json", src, { onePieceUpTo: 0 })).rejects.toBe("No space left on device");
    expect(calls.map((c) => c.command).slice(-2)).toEqual(["write_export_piece", "cancel_export_file"]);
    expect(calls.some((c) => c.command === "finish_export_file")).toBe(false);
  });
});

describe("the issue exports in pieces", () => {
  // Long enough that a group's file outgrows one piece and is written in several runs of URLs.
  const urls = Array.from({ length: 4500 }, (_, i) => `https://s.test/${"deep/".repeat(200)}page-"${i}"`);
  const group = (extra: Partial<IssueGroup> = {}): IssueGroup => ({
    id: "H1::Missing H1", title: "Missing H1", detail: 'Add <one> "heading".', impact: "Medium", confidence: "High", effort: "Low",
    count: urls.length, urls, priority: 200, lifecycle: "New", issueClass: "H1", issueType: "Missing H1", ...extra,
  });
  const report = (groups: IssueGroup[]) => ({ groups, rowCount: 9, score: 70, occurrences: 3, fixed: 0, generatedAt: new Date("2026-12-18T10:00:00Z") });
  const whole = (format: ExportFormat, sheet: { title: string; headers: string[]; rows: unknown[][] }) => {
    const content = buildExportTable(sheet.title, sheet.headers, sheet.rows, format).content;
    return format === "xls" ? JSON.stringify(JSON.parse(content)) : content;
  };

  // The backlog as HTML is the issue report, made in pieces as well.
  it.each(FORMATS)("%s: a large group's and the backlog's files are the one-piece files, handed over in pieces", async (format) => {
    await exportIssueGroup("3", group(), format);
    expect(pieces().length).toBeGreaterThan(2);
    expect(joined(format, pieces())).toBe(whole(format, issueGroupSheet(group())));
    expect(calls.find((c) => c.command === "begin_export_file")?.args.fileName).toMatch(/^acme-shop-missing-h1-affected-pages\./);
    expect(calls.at(-1)?.command).toBe("finish_export_file");

    calls = [];
    const groups = [group(), group({ id: "b", issueType: "Gone", urls: urls.slice(0, 10), status: "ignored" })];
    await exportBacklog("3", format, report(groups));
    expect(pieces().length).toBeGreaterThan(2);
    expect(joined(format, pieces())).toBe(format === "html" ? issueReportHtml(report(groups)) : whole(format, backlogSheet(groups)));
    expect(calls.find((c) => c.command === "begin_export_file")?.args.fileName).toMatch(/^acme-shop-ai-analysis-complete-2026-12-18\./);
  });

  it("a small report is saved in one call", async () => {
    await exportBacklog("3", "html", report([group({ urls: urls.slice(0, 2) })]));
    expect(calls.map((c) => c.command)).toEqual(["load_project_export_settings", "save_export_file"]);
    expect(calls[1]?.args.content).toBe(issueReportHtml(report([group({ urls: urls.slice(0, 2) })])));
  });

  it("a small group and a group without URLs are saved in one call, the latter as its headers", async () => {
    for (const list of [urls.slice(0, 3), []]) {
      calls = [];
      await exportIssueGroup("3", group({ urls: list }), "csv");
      const saved = calls.find((c) => c.command === "save_export_file");
      expect(saved?.args.content).toBe(whole("csv", issueGroupSheet(group({ urls: list }))));
      expect(calls.some((c) => c.command === "begin_export_file")).toBe(false);
    }
  });
});
