import { describe, expect, it } from "vitest";
import { analyzeLog, migrationCsv, migrationPairs, sitemapXml } from "../../../src/views/toolbench/tools";

const row = (url: string, over: Record<string, unknown> = {}) => ({ url, status: 200, contentType: "text/html; charset=utf-8", indexability: "Indexable", canonical: url, ...over });

describe("migration map", () => {
  it("pairs lines with rows in order and leaves extra lines unmapped", () => {
    const pairs = migrationPairs(' /old-a \n\n/old-"b"\n/old-c', [row("https://site.test/a"), row("https://site.test/b", { status: 301, canonical: "" })]);
    expect(pairs).toEqual([
      { old: "/old-a", next: "https://site.test/a", status: 200, canonical: "https://site.test/a" },
      { old: '/old-"b"', next: "https://site.test/b", status: 301, canonical: "" },
      { old: "/old-c", next: "", status: 0, canonical: "" },
    ]);
    expect(migrationCsv(pairs)).toBe(
      [
        "Old URL,New URL,New status,Canonical",
        '"/old-a","https://site.test/a","200","https://site.test/a"',
        '"/old-""b""","https://site.test/b","301",""',
        '"/old-c","","0",""',
      ].join("\n"),
    );
  });
});

describe("sitemap", () => {
  it("lists 200 indexable HTML rows in crawl order, escaping & and <", () => {
    const xml = sitemapXml([
      row("https://site.test/?a=1&b=<2>"),
      row("https://site.test/redirect", { status: 301 }),
      row("https://site.test/noindex", { indexability: "Non-Indexable" }),
      row("https://site.test/file.pdf", { contentType: "application/pdf" }),
      row("https://site.test/last"),
    ]);
    expect(xml).toBe(
      [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">',
        "  <url><loc>https://site.test/?a=1&amp;b=&lt;2></loc></url>",
        "  <url><loc>https://site.test/last</loc></url>",
        "</urlset>",
      ].join("\n"),
    );
    expect(new DOMParser().parseFromString(xml, "application/xml").querySelector("parsererror")).toBeNull();
  });
});

describe("log analyzer", () => {
  const LOG = [
    '66.249.66.1 - - [10/Oct/2026:13:55:36 +0000] "GET /a HTTP/1.1" 404 512 "-" "Mozilla/5.0 (compatible; Googlebot/2.1)"',
    '10.0.0.2 - - [10/Oct/2026:13:55:37 +0000] "GET /b HTTP/1.1" 200 404 "-" "Mozilla/5.0"',
    '5.255.253.1 - - [10/Oct/2026:13:55:38 +0000] "GET /c HTTP/1.1" 200 900 "-" "Mozilla/5.0 (compatible; YandexBot/3.0)"',
    "",
    '10.0.0.3 - - [10/Oct/2026:13:55:39 +0000] "GET /d?x=503 HTTP/1.1" 200 1404 "-" "bingbot/2.0"',
    '10.0.0.4 - - [10/Oct/2026:13:55:40 +0000] "GET /e HTTP/1.1" 503\t0 "-" "curl/8"',
    '10.0.0.5 - - [10/Oct/2026:13:55:41 +0000] "GET /f HTTP/1.1" 200 6000 "-" "DuckDuckBot/1.1"',
  ].join("\r\n");

  it("counts requests, bot and Googlebot lines and 4xx/5xx tokens between white space", () => {
    const summary = analyzeLog(LOG);
    expect(summary).toMatchObject({ requests: 6, botHits: 4, googlebotHits: 1, errors: 3 });
    // Newest first.
    expect(summary.botLines.map((l) => l.match(/GET (\S+)/)?.[1])).toEqual(["/f", "/d?x=503", "/c", "/a"]);
  });

  it("lists only the last 200 bot lines", () => {
    const lines = Array.from({ length: 250 }, (_, i) => `GET /${i} 200 1 "Googlebot"`).join("\n");
    const { botLines, botHits } = analyzeLog(lines);
    expect(botHits).toBe(250);
    expect(botLines).toHaveLength(200);
    expect(botLines[0]).toContain("/249 ");
    expect(botLines[199]).toContain("/50 ");
  });
});
