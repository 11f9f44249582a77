import { describe, expect, it } from "vitest";
import { buildSnapshot, emptySnapshot } from "../../src/strategy/snapshot";
import { strategyCsv, strategyFile, strategySections } from "../../src/strategy/strategyExport";

const NOW = new Date("2026-03-01T23:30:00Z");
const rows = [
  { url: "https://s.test/a", title: 'The "quoted" pump guide', h1: "", contentType: "text/html", indexability: "Indexable", inlinks: 0, outgoingUrls: [] },
];

describe("strategy export", () => {
  it("writes CSV sections with a byte-order mark, CR LF lines and doubled quotes", () => {
    const csv = strategyCsv(strategySections(buildSnapshot({ projectId: "7", rows, now: NOW })));
    expect(csv.startsWith('\uFEFF"Summary"\r\n"Metric","Value"\r\n"Indexable HTML pages","1"\r\n')).toBe(true);
    expect(csv).toContain('"https://s.test/a","The ""quoted"" pump guide",""');
    // A section without rows: its name, its column titles and the empty line.
    expect(csv).toContain('\r\n"Cannibalization candidates"\r\n"Similarity","URL A","Title A","URL B","Title B","Recommended review"\r\n\r\n');
    expect(csv.includes("\n") && !/[^\r]\n/.test(csv)).toBe(true);
  });

  it("names every format by the UTC day and writes XLS as the strategy's own HTML document", () => {
    const snapshot = { ...emptySnapshot("7", "sc-domain:s.test") };
    const xls = strategyFile(snapshot, "xls", NOW);
    expect(xls.fileName).toBe("site-strategy-2026-03-01.xls");
    expect(xls.content.startsWith("<!doctype html>")).toBe(true);
    expect(xls.content).toContain("<title>Site Strategy - 2026-03-01</title>");
    expect(xls.content).toContain(", GSC property sc-domain:s.test and saved SERP evidence.");
    expect(xls.content).toContain('<h2>Orphan candidates <small>(0)</small></h2>');
    expect(xls.content).toContain('<td colspan="5">No data loaded</td>');
    const json = JSON.parse(strategyFile(snapshot, "json", NOW).content) as { name: string; records: unknown[] }[];
    expect(json.map((s) => s.name)).toHaveLength(8);
    expect(json[0]?.records[0]).toEqual({ Metric: "Indexable HTML pages", Value: 0 });
  });
});
