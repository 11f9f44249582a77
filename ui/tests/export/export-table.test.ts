import { describe, expect, it } from "vitest";
import { buildExportTable, projectSlug } from "../../src/export/exportTable";

describe("buildExportTable", () => {
  it("quotes every CSV cell, doubles quotes, leaves absent values empty and starts with a BOM", () => {
    const table = buildExportTable("Pages", ["A", "B"], [['say "hi"', null]], "csv");
    expect(table).toEqual({
      extension: "csv",
      mimeType: "text/csv;charset=utf-8",
      content: '\uFEFF"A","B"\n"say ""hi""",""',
    });
  });

  it("writes JSON objects with null for missing cells and keeps cell types", () => {
    const table = buildExportTable("Pages", ["A", "B"], [[1]], "json");
    expect(table.extension).toBe("json");
    expect(table.mimeType).toBe("application/json;charset=utf-8");
    expect(table.content).toBe('[\n  {\n    "A": 1,\n    "B": null\n  }\n]');
  });

  it("escapes the HTML title and cells", () => {
    const table = buildExportTable("<Q&A>", ["it's"], [['"x"'], [undefined]], "html");
    expect(table.content).toBe(
      '<!doctype html><html><head><meta charset="utf-8"><title>&lt;Q&amp;A&gt;</title><style>' +
        "body{font:14px system-ui;margin:32px;color:#17231d}table{border-collapse:collapse;width:100%}" +
        "th,td{padding:9px;border:1px solid #ccd8d1;text-align:left}th{background:#edf6f1}</style></head><body>" +
        "<h1>&lt;Q&amp;A&gt;</h1><table><thead><tr><th>it&#39;s</th></tr></thead><tbody>" +
        "<tr><td>&quot;x&quot;</td></tr><tr><td></td></tr></tbody></table></body></html>",
    );
    expect(buildExportTable("t", ["A"], [], "pdf").extension).toBe("html");
  });

  it("hands XLS to the core as a typed table for an .xlsx workbook", () => {
    expect(buildExportTable("Pages", ["A", "B"], [[1, "x"], [true, undefined]], "xls")).toEqual({
      extension: "xlsx",
      mimeType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      content: '{"title":"Pages","headers":["A","B"],"rows":[[1,"x"],[true,null]]}',
    });
  });
});

describe("projectSlug", () => {
  it.each([
    ["My Site", "my-site"],
    ["Café Déjà Vu", "cafe-deja-vu"],
    ["site.b2", "site-b2"],
    ["https://www.example.co.uk", "example"],
    ["https://www.acme.org", "acme"],
    ["example.com", "example"],
    ["shop24.example.com", "shop24"],
    ["Acme", "acme"],
    ["  --  ", ""],
    ["x".repeat(80), "x".repeat(64)],
  ])("%s gives %s", (text, slug) => {
    expect(projectSlug(text)).toBe(slug);
  });
});
